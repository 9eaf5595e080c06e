// The engine's accelerator, bound to the neural-accelerator delegate.
#include <utility>

#include "platforms/tarpon/tflite/tarpon_delegate.h"
#include "platforms/tarpon/tflite/tarpon_delegate_options.h"
#include "util/status.h"
#include "util/status_macros.h"
#include "vora/lensform/inference/accelerator_delegate.h"

namespace lensform {
namespace {

namespace tarpon = ::platforms::tarpon::tflite;

class TarponOptions final : public AcceleratorOptions {
 public:
  explicit TarponOptions(tarpon::TarponDelegateOptions options) : options_(std::move(options)) {}
  const tarpon::TarponDelegateOptions& options() const { return options_; }

 private:
  tarpon::TarponDelegateOptions options_;
};

class TarponAccelerator final : public AcceleratorDelegate {
 public:
  explicit TarponAccelerator(std::unique_ptr<tarpon::TarponDelegate> delegate)
      : delegate_(std::move(delegate)) {}

  TfLiteDelegate* tflite_delegate() override { return delegate_.get(); }
  absl::StatusOr<int32_t> ImportBufferByHostAddress(const void* host_address,
                                                    size_t size_in_bytes) override {
    // The device only reads through the handle of an input and writes through that of an output;
    // it never frees the memory.
    return delegate_->ImportBufferByHostAddress(const_cast<void*>(host_address), size_in_bytes);
  }
  absl::Status FreeImportedBufferHandle(int32_t handle) override {
    return delegate_->FreeImportedBufferHandle(handle);
  }

 private:
  std::unique_ptr<tarpon::TarponDelegate> delegate_;
};

}  // namespace

absl::StatusOr<std::unique_ptr<AcceleratorOptions>> DefaultAcceleratorOptions(
    const AcceleratorOverrides& overrides) {
  VORA_ASSIGN_OR_RETURN(tarpon::TarponDelegateOptions options,
                        tarpon::DefaultTarponDelegateOptions());
  if (overrides.request_priority != 0) {
    options.priority = static_cast<uint8_t>(overrides.request_priority & 0xff);
  }
  if (overrides.compile_service_option_11 != 0) {
    // An open enumeration: the service may know values that this build does not.
    options.compiler_service_options.set_enum_option_11(
        static_cast<::tarpon::corvax_service::EnumOption11>(overrides.compile_service_option_11));
  }
  if (overrides.power_state != 0) options.power_state = overrides.power_state;
  if (!overrides.model_token.empty()) {
    options.compiler_service_options.set_model_token(overrides.model_token);
  }
  return std::make_unique<TarponOptions>(std::move(options));
}

absl::StatusOr<std::unique_ptr<AcceleratorDelegate>> CreateAcceleratorDelegate(
    const AcceleratorOptions& options) {
  VORA_ASSIGN_OR_RETURN(
      std::unique_ptr<tarpon::TarponDelegate> delegate,
      tarpon::CreateTarponDelegate(static_cast<const TarponOptions&>(options).options()));
  return std::make_unique<TarponAccelerator>(std::move(delegate));
}

}  // namespace lensform
