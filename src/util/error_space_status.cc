/*
 * Attaches an error space and its code to an absl::Status as a small payload, reads them back and
 * prints them. StatusInErrorSpace writes the payload beside the canonical code, or drops it for
 * the generic space, whose code is the status's own. RetrieveErrorSpaceAndCode reverses this and
 * falls back on the generic space. Functions that change a failure build a new one and copy the
 * old payloads over, which is how the location trace survives. A printer installed at load time
 * lets absl's ToString show the payloads as text.
 */
#include "util/error_space_status.h"

#include <cstring>
#include <optional>

#include "absl/status/status_payload_printer.h"
#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "util/coding/encoder.h"
#include "util/coding/varint.h"
#include "util/status.h"

namespace util {
namespace {

// The payload is a protocol buffer: field 1 the code, field 2 the space's name.
constexpr char kCodeTag = 0x08;
constexpr char kNameTag = 0x12;

absl::Cord EncodePayload(const ErrorSpace& space, int code) {
  const absl::string_view name = space.SpaceName();
  // An upper bound: two tags and two varints of five bytes make 12, so "lens" gives 16, of which
  // code 5 fills 8.
  Encoder encoder(2 * (1 + kMaxVarint32Bytes) + name.size());
  encoder.PutByte(kCodeTag);
  encoder.PutVarint32(code);
  encoder.PutByte(kNameTag);
  encoder.PutVarint32(name.size());
  encoder.PutBytes(name);
  return absl::Cord(encoder.written());
}

// Reads as far as the payload is well formed. Empty unless that names a registered space.
std::optional<ErrorSpaceAndCode> DecodePayload(absl::Cord payload) {
  // `name` will point into these bytes, so `payload` has to live until the look-up below is done.
  const absl::string_view bytes = payload.Flatten();
  const char* const end = bytes.data() + bytes.size();
  // Stays in place when a payload has a whole name but a missing or truncated code.
  int code = static_cast<int>(absl::StatusCode::kUnknown);
  absl::string_view name;
  for (const char* next = bytes.data(); next < end;) {
    const char tag = *next++;
    if (tag != kCodeTag && tag != kNameTag) continue;
    uint32_t value;
    next = GetVarint32(next, end, &value);
    if (next == nullptr) break;
    if (tag == kCodeTag) {
      // The cast restores negative codes: -1 was written as 0xFFFFFFFF.
      code = static_cast<int>(value);
    } else {
      // Compares lengths, so that no pointer past the end is formed when `value` is huge.
      if (value > static_cast<size_t>(end - next)) break;
      name = absl::string_view(next, value);
      next += value;
    }
  }
  const ErrorSpace* space = ErrorSpace::Find(name);
  if (space == nullptr) return std::nullopt;
  return ErrorSpaceAndCode{space, code};
}

std::string Describe(const ErrorSpaceAndCode& error) {
  return absl::StrCat(error.space->SpaceName(), "::", error.space->String(error.code));
}

// A status that is not ok() whatever its code. No constructor makes one with kOk, but a status is
// one word, which for all but bare codes points to its representation.
absl::Status MakeFailure(absl::StatusCode code, absl::string_view message) {
  // For kOk this constructor yields a plain OK without the message. The OK word owns nothing, so
  // it can be overwritten without a leak, and `status` then owns the new representation.
  absl::Status status(code, message);
  if (status.ok()) {
    const void* representation = new absl::status_internal::StatusRep(code, message, nullptr);
    static_assert(sizeof(status) == sizeof(representation));
    std::memcpy(static_cast<void*>(&status), &representation, sizeof(representation));
  }
  return status;
}

void CopyPayloads(const absl::Status& from, absl::Status& to) {
  from.ForEachPayload([&to](absl::string_view type_url, const absl::Cord& value) {
    to.SetPayload(type_url, value);
  });
}

std::optional<std::string> PrintPayload(absl::string_view type_url, const absl::Cord& value) {
  if (type_url == status_internal::kTraceUrl) return status_internal::PrintTrace(value);
  // Given no text, absl prints the payload's escaped bytes instead.
  if (type_url != kErrorSpaceUrl) return std::nullopt;
  const std::optional<ErrorSpaceAndCode> error = DecodePayload(value);
  return error ? std::optional(Describe(*error)) : std::nullopt;
}

[[gnu::constructor]] void InstallPayloadPrinter() {
  absl::status_internal::SetStatusPayloadPrinter(PrintPayload);
}

}  // namespace

ErrorSpaceAndCode RetrieveErrorSpaceAndCode(const absl::Status& status) {
  // raw_code() keeps a number such as 17, which code() would turn into kUnknown.
  const ErrorSpaceAndCode generic = {ErrorSpace::Generic(), status.raw_code()};
  const std::optional<absl::Cord> payload = status.GetPayload(kErrorSpaceUrl);
  return payload ? DecodePayload(*payload).value_or(generic) : generic;
}

absl::Status StatusInErrorSpace(const absl::Status& status, const ErrorSpace* space, int code) {
  if (code == 0) return absl::OkStatus();
  const bool generic = space == ErrorSpace::Generic();
  absl::Status result = MakeFailure(
      generic ? static_cast<absl::StatusCode>(code) : space->CanonicalCode(code), status.message());
  CopyPayloads(status, result);
  // Has to follow the copy, which may have brought along the payload of the previous space; left
  // there, it would still decide what RetrieveErrorSpaceAndCode reports.
  if (generic) {
    result.ErasePayload(kErrorSpaceUrl);
  } else {
    result.SetPayload(kErrorSpaceUrl, EncodePayload(*space, code));
  }
  return result;
}

absl::Status WithMessage(const absl::Status& status, absl::string_view message) {
  // Without this, MakeFailure would turn OK into a failure whose code is kOk.
  if (status.ok()) return status;
  absl::Status result = MakeFailure(static_cast<absl::StatusCode>(status.raw_code()), message);
  CopyPayloads(status, result);
  return result;
}

std::string ErrorSpaceStatusString(const absl::Status& status) {
  if (status.ok()) return "OK";
  std::string text =
      absl::StrCat(Describe(RetrieveErrorSpaceAndCode(status)), ": ", status.message());
  ForEachPayload(status, [&text](absl::string_view type_url, const absl::Cord& value) {
    // The error space already stands at the front of the text.
    if (type_url == kErrorSpaceUrl || type_url == kMessageSetUrl) return;
    absl::StrAppend(&text, " [", type_url, "='", absl::CHexEscape(std::string(value)), "']");
  });
  // ForEachPayload passes over the stack. It is added here unescaped, so that its line breaks
  // survive.
  if (const std::optional<absl::Cord> stack = status.GetPayload(status_internal::kStackTraceUrl)) {
    absl::StrAppend(&text, "\n", std::string(*stack));
  }
  return text;
}

}  // namespace util
