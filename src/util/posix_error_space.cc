/*
 * Presents errno values as an error space, with the system's text for each and absl's mapping to
 * canonical codes, and registers it during static initialisation.
 */
#include "absl/base/internal/strerror.h"
#include "util/error_space.h"

namespace util {
namespace {

class ErrnoSpace final : public ErrorSpace {
 public:
  absl::string_view SpaceName() const override { return "util::PosixErrorSpace"; }
  std::string String(int code) const override { return absl::base_internal::StrError(code); }
  absl::StatusCode CanonicalCode(int code) const override { return absl::ErrnoToStatusCode(code); }
};

// Nothing reads the variable; its initialiser does the registering.
[[maybe_unused]] const bool kRegistered = ErrorSpace::Register(PosixErrorSpace);

}  // namespace

const ErrorSpace* PosixErrorSpace() {
  static constexpr ErrnoSpace kSpace;
  return &kSpace;
}

}  // namespace util
