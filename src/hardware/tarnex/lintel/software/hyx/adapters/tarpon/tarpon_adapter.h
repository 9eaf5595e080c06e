// The DSP's connection to the neural accelerator, so that a DSP kernel can drive the accelerator
// itself: the accelerator device, its firmware wakelock, and the graphs registered on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "hardware/tarnex/lintel/software/hyx/adapters/tarpon/tarpon_request_adapter.h"
#include "hardware/tarnex/lintel/software/hyx/adapters/tarpon/wakelock_manager.h"
#include "hardware/tarnex/lintel/software/hyx/capi/hyx_capi.h"
#include "platforms/tarpon/api2_stable/memory_options.h"
#include "platforms/tarpon/api2_stable/owners.h"
#include "platforms/tarpon/tflite/tarpon_delegate.h"

namespace hardware::tarnex::hyx::adapters {

class TarponGraphAdapter;

// Not thread-safe, except for AcquireWakelock. Destroy what it made (request adapters, then graph
// adapters) and end every scoped wakelock before the adapter; the DSP device must outlive it.
class TarponAdapter {
 public:
  // Opens the default accelerator device and connects `dsp_device` to it. On failure nothing that
  // was made is left, no thread included.
  static absl::StatusOr<std::unique_ptr<TarponAdapter>> Connect(HyxCapi_Device* dsp_device);
  // Disconnects the DSP, gives the firmware wakelock back at once and joins the wakelock thread.
  ~TarponAdapter();
  TarponAdapter(const TarponAdapter&) = delete;
  TarponAdapter& operator=(const TarponAdapter&) = delete;

  // The firmware wakelock, held while the result lives and for a second after the last one ends.
  ScopedKelWakelock AcquireWakelock() { return ScopedKelWakelock(wakelock_manager_.get()); }

  // Registers a graph compiled for the accelerator. The bytes are not copied, and the runtime may
  // read them for as long as the graph is registered: they must stay in place, unchanged, until
  // the graph adapter goes.
  absl::StatusOr<std::unique_ptr<TarponGraphAdapter>> RegisterGraph(const void* graph, size_t size);

 private:
  TarponAdapter(std::unique_ptr<platforms::tarpon::tflite::TarponDelegate> delegate,
                const platforms::tarpon::api2_stable::VirtualDevice* virtual_device,
                HyxCapi_Device* dsp_device,
                std::unique_ptr<TimedKelWakelockManager> wakelock_manager);

  std::unique_ptr<platforms::tarpon::tflite::TarponDelegate> delegate_;
  const platforms::tarpon::api2_stable::VirtualDevice* const virtual_device_;
  HyxCapi_Device* const dsp_device_;
  std::unique_ptr<TimedKelWakelockManager> wakelock_manager_;
};

// One registered graph, unregistered at destruction. Not thread-safe.
class TarponGraphAdapter {
 public:
  TarponGraphAdapter(const platforms::tarpon::api2_stable::VirtualDevice* virtual_device,
                     TarponApi2_Graph* graph, platforms::tarpon::api2_stable::MemoryOptions memory,
                     HyxCapi_Device* dsp_device);
  ~TarponGraphAdapter();
  TarponGraphAdapter(const TarponGraphAdapter&) = delete;
  TarponGraphAdapter& operator=(const TarponGraphAdapter&) = delete;

  // A new inference request of the graph, at the power states given.
  absl::StatusOr<std::unique_ptr<TarponRequestAdapter>> CreateRequest(
      std::optional<int32_t> power_state, std::optional<int32_t> memory_power_state);

 private:
  const platforms::tarpon::api2_stable::VirtualDevice* const virtual_device_;
  TarponApi2_Graph* const graph_;
  platforms::tarpon::api2_stable::MemoryOptions memory_options_;
  HyxCapi_Device* const dsp_device_;
};

}  // namespace hardware::tarnex::hyx::adapters
