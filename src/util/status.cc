/*
 * Creates failures and records their history in two payloads: a trace of source locations, one to
 * a line, and on request the stack at creation. MakeStatus attaches both, AddSourceLocation
 * extends the trace as a status is handed on, StatusToString prints the trace last, and
 * ForEachPayload hides both.
 */
#include "util/status.h"

#include <utility>

#include "absl/flags/flag.h"
#include "absl/strings/str_cat.h"
#include "base/stack_trace.h"

ABSL_FLAG(bool, status_stack_traces, false, "Capture the stack in every new failure");

namespace util {
namespace {

using status_internal::kStackTraceUrl;
using status_internal::kTraceUrl;

bool IsBareCode(const absl::Status& status) {
  bool has_payload = false;
  status.ForEachPayload([&](absl::string_view, const absl::Cord&) { has_payload = true; });
  return status.message().empty() && !has_payload;
}

}  // namespace

absl::Status MakeStatus(absl::StatusCode code, absl::string_view message, SourceLocation location) {
  absl::Status status = AddSourceLocation(absl::Status(code, message), location);
  // Comes after the location is added: with a stack payload, a code without a message would no
  // longer count as bare and would gain a trace.
  if (!status.ok() && absl::GetFlag(FLAGS_status_stack_traces)) {
    std::string stack;
    CurrentStackTraceString(&stack);
    status.SetPayload(kStackTraceUrl, absl::Cord(std::move(stack)));
  }
  return status;
}

absl::Status ErrnoToStatus(int error_number, absl::string_view message, SourceLocation location) {
  // Serves only to map the number and join the texts; MakeStatus then builds the result with its
  // trace. Error number 0 gives OK.
  const absl::Status plain = absl::ErrnoToStatus(error_number, message);
  return MakeStatus(plain.code(), plain.message(), location);
}

absl::Status AddSourceLocation(absl::Status status, SourceLocation location) {
  // OK counts as bare too, having neither message nor payload.
  if (IsBareCode(status) || absl::NullSafeStringView(location.file).empty()) return status;
  absl::Cord trace = status.GetPayload(kTraceUrl).value_or(absl::Cord());
  trace.Append(absl::StrCat(location.file, ":", location.line, "\n"));
  status.SetPayload(kTraceUrl, std::move(trace));
  return status;
}

std::string StatusToString(const absl::Status& status) {
  const std::optional<absl::Cord> trace = status.GetPayload(kTraceUrl);
  absl::Status untraced = status;
  // Erases from a copy, so the caller's status keeps its trace.
  untraced.ErasePayload(kTraceUrl);
  return absl::StrCat(untraced.ToString(), trace ? status_internal::PrintTrace(*trace) : "");
}

void ForEachPayload(const absl::Status& status,
                    absl::FunctionRef<void(absl::string_view, const absl::Cord&)> visit) {
  status.ForEachPayload([visit](absl::string_view type_url, const absl::Cord& value) {
    if (type_url != kTraceUrl && type_url != kStackTraceUrl) visit(type_url, value);
  });
}

std::string status_internal::PrintTrace(const absl::Cord& trace) {
  return absl::StrCat("\n=== Source Location Trace: ===\n", std::string(trace));
}

}  // namespace util
