// The accelerator delegate of a device without the accelerator, for tests of the engine.
#include "util/status.h"
#include "vora/lensform/inference/accelerator_delegate.h"

namespace lensform {
namespace {

constexpr char kUnavailable[] = "This build has no neural-accelerator delegate.";

}  // namespace

absl::StatusOr<std::unique_ptr<AcceleratorOptions>> DefaultAcceleratorOptions(
    const AcceleratorOverrides&) {
  return util::UnavailableError(kUnavailable);
}

absl::StatusOr<std::unique_ptr<AcceleratorDelegate>> CreateAcceleratorDelegate(
    const AcceleratorOptions&) {
  return util::UnavailableError(kUnavailable);
}

}  // namespace lensform
