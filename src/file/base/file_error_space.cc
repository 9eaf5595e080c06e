/*
 * Gives the file layer's integer codes a text and a canonical status code. One table holds both,
 * and Space answers its two queries through Lookup, with a fallback for codes outside the table. A
 * static initialiser registers the space by passing the accessor function.
 */
#include "file/base/file_error_space.h"

#include <cstdint>
#include <iterator>
#include <string>

#include "absl/strings/str_cat.h"

namespace file {
namespace {

using ::absl::StatusCode;

// A row's position in kCodes is its code, so inserting or reordering rows would change the meaning
// of existing codes.
struct Code {
  const char* text;
  StatusCode canonical;
};

// Indexed by code. Older than canonical codes, so several share one.
constexpr Code kCodes[] = {
    {"no error", StatusCode::kOk},
    {"invalid argument", StatusCode::kInvalidArgument},
    {"deadline exceeded", StatusCode::kDeadlineExceeded},
    {"not found", StatusCode::kNotFound},
    {"already exists", StatusCode::kAlreadyExists},
    {"permission denied", StatusCode::kPermissionDenied},
    {"wrong type", StatusCode::kFailedPrecondition},
    {"directory is not empty", StatusCode::kFailedPrecondition},
    {"out of space", StatusCode::kResourceExhausted},
    {"past end of file", StatusCode::kOutOfRange},
    {"unknown error", StatusCode::kUnknown},
    {"operation is not supported", StatusCode::kUnimplemented},
    {"internal error", StatusCode::kInternal},
    {"temporary error", StatusCode::kUnavailable},
    {"data loss", StatusCode::kDataLoss},
    {"error occurred but not propagated correctly to fileop.", StatusCode::kUnknown},
    {"failed precondition", StatusCode::kFailedPrecondition},
};

// The cast turns a negative code into a large index, -1 into 4294967295, so one comparison rejects
// both ends of the range.
const Code* Lookup(int code) {
  const uint32_t index = static_cast<uint32_t>(code);
  return index < std::size(kCodes) ? &kCodes[index] : nullptr;
}

class Space final : public util::ErrorSpace {
 public:
  absl::string_view SpaceName() const override { return "file"; }

  std::string String(int code) const override {
    const Code* known = Lookup(code);
    return known ? known->text : absl::StrCat("Unknown error code: ", code);
  }

  StatusCode CanonicalCode(int code) const override {
    const Code* known = Lookup(code);
    return known ? known->canonical : StatusCode::kUnknown;
  }
};

// Exists for the effect of its initialiser; the value is not read.
[[maybe_unused]] const bool kRegistered = util::ErrorSpace::Register(FileErrorSpace);

}  // namespace

const util::ErrorSpace* FileErrorSpace() {
  // A function-local constant, so the pointer is valid and the same for each caller, even during
  // static initialisation.
  static constexpr Space kSpace;
  return &kSpace;
}

}  // namespace file
