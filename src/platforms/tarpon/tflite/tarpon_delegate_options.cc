/*
 * Builds the delegate's options from a device spec. The default path asks the device factory for
 * its default spec and passes it to TarponDelegateOptionsForSpec, which maps the chip family to a
 * chip number for the compile service. A failure at a step is returned and no options are
 * produced.
 */
#include "platforms/tarpon/tflite/tarpon_delegate_options.h"

#include "absl/base/no_destructor.h"
#include "absl/strings/str_format.h"
#include "platforms/tarpon/common/logged_status.h"
#include "platforms/tarpon/tflite/corvax_device_factory.h"
#include "platforms/tarpon/tflite/tarpon_delegate_chip_helper.h"
#include "util/status_macros.h"

namespace platforms::tarpon::tflite {
namespace {

// The selector value that asks the compile service for field 8.
constexpr int32_t kSelectorOfOption8 = 1;

}  // namespace

const std::vector<WakeLockConfig>& DefaultWakeLockConfigs() {
  // NoDestructor keeps the vector alive until the process ends, so the returned reference stays
  // valid even during static destruction. The timeout of 1'000'000 microseconds is one second.
  static const absl::NoDestructor<std::vector<WakeLockConfig>> configs(
      {{.power_state = 1, .memory_power_state = 1, .timeout_us = 1'000'000}});
  return *configs;
}

absl::StatusOr<int> ChipOfFamily(int32_t chip_family) {
  switch (chip_family) {
    case 1: {
      // Family 1 covers several chips, so the chip is detected at run time and this can fail; the
      // other families map to fixed numbers.
      VORA_ASSIGN_OR_RETURN(const int chip, DetectChip());
      return chip;
    }
    case 2:
      return 11;
    case 3:
      return 14;
    case 4:
      return 8;
    case 5:
      return 16;
    default:
      return LoggedError(absl::StatusCode::kInvalidArgument,
                         absl::StrFormat("Unsupported chip family %d", chip_family));
  }
}

absl::StatusOr<TarponDelegateOptions> TarponDelegateOptionsForSpec(const DeviceSpec& spec) {
  TarponDelegateOptions options;
  options.device_spec = spec;
  VORA_ASSIGN_OR_RETURN(const int chip, ChipOfFamily(spec.chip_family));
  options.compiler_service_options.set_chip(chip);
  // The selector is optional, and an empty one compares unequal to 1, so the option keeps its
  // default.
  if (spec.selector == kSelectorOfOption8) options.compiler_service_options.set_bool_option_8(true);
  return options;
}

absl::StatusOr<TarponDelegateOptions> DefaultTarponDelegateOptions() {
  VORA_ASSIGN_OR_RETURN(const CorvaxDeviceFactory* factory, CorvaxDeviceFactory::GetInstance());
  VORA_ASSIGN_OR_RETURN(const DeviceSpec spec, factory->GetDefaultDeviceSpec());
  return TarponDelegateOptionsForSpec(spec);
}

}  // namespace platforms::tarpon::tflite
