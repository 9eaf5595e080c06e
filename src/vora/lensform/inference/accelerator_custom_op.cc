// The accelerator's precompiled operator as the engine sees it: the kernel that runs it through
// NNAPI, and the one model file that the process maps for it.
#include <memory>

#include "platforms/tarpon/nnapi/corvax_context.h"
#include "platforms/tarpon/nnapi/nnapi_custom_op.h"
#include "util/status.h"
#include "vora/lensform/inference/accelerator_delegate.h"

namespace lensform {

using ::platforms::tarpon::nnapi::CorvaxContextNnapiCustomOp;
using ::platforms::tarpon::nnapi::CorvaxContextNnapiCustomOpInternal;

const TfLiteRegistration* AcceleratorCustomOpRegistration() {
  return ::platforms::tarpon::nnapi::RegisterNnapiCustomOp();
}

absl::StatusOr<absl::Span<const uint8_t>> MapAcceleratorModelFile(const std::string& path) {
  // Made by the first call, whatever later calls ask for, and kept to the end of the process.
  static const std::unique_ptr<CorvaxContextNnapiCustomOpInternal> context =
      CorvaxContextNnapiCustomOpInternal::Create(path);
  if (context == nullptr) return util::FailedPreconditionError("Cannot map the model file.");
  const CorvaxContextNnapiCustomOp::MemoryRegion* region = nullptr;
  if (!context->GetMemoryRegion(::platforms::tarpon::nnapi::kMainModelRegion, &region)) {
    return util::NotFoundError("The model file has no mapping.");
  }
  return absl::MakeConstSpan(static_cast<const uint8_t*>(region->address), region->size_in_bytes);
}

}  // namespace lensform
