// The root of all DSP work: one load of the DSP runtime, and its runtime, device specification
// and device, from which every other DSP object is made.
#pragma once

#include <cstdint>
#include <memory>

#include "absl/status/statusor.h"
#include "hardware/tarnex/lintel/software/hyx/capi/hyx_capi.h"
#include "hardware/tarnex/qtx/dsp/scoped_hyx_object.h"

namespace hardware::tarnex::qtx {

struct DspContextOptions {
  uint32_t stack_size = 0;
  uint32_t stack_location = 0;
  uint8_t core_count = 1;
  uint32_t shared_memory_kb_per_core = 1024;
  uint32_t private_memory_kb_per_core = 64;
  uint32_t cacheable_shared_memory_kb_all_cores = 1536;
  // A device that the runtime shares with other clients, instead of one of our own.
  bool shared_virtual_device = false;
};

// Every DSP object made on the device must be released before the context is destroyed: the
// context unloads the runtime last. Not thread-safe; contexts are independent of each other.
class DspContext {
 public:
  // The default memory sizes with the given stack, cores and kind of device. The fourth
  // argument is accepted for callers of the older form and has no effect.
  static absl::StatusOr<std::unique_ptr<DspContext>> CreateWithDefaults(uint32_t stack_size,
                                                                        uint32_t stack_location,
                                                                        uint8_t core_count,
                                                                        bool unused,
                                                                        bool shared_virtual_device);
  static absl::StatusOr<std::unique_ptr<DspContext>> Create(const DspContextOptions& options);

  ~DspContext();
  DspContext(const DspContext&) = delete;
  DspContext& operator=(const DspContext&) = delete;

  HyxCapi_Device* device() const { return device_.get(); }
  // As the runtime reports it for the device specification, asked anew on every call.
  uint32_t core_count() const;

 private:
  DspContext() = default;
  absl::Status Init(const DspContextOptions& options);

  bool loaded_ = false;  // Holds a load of the runtime.
  ScopedHyxObject<HyxCapi_Runtime> runtime_;
  ScopedHyxObject<HyxCapi_Device> device_;
  ScopedHyxObject<HyxCapi_DeviceSpec> device_spec_;
};

}  // namespace hardware::tarnex::qtx
