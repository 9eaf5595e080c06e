// One accelerator inference request laid out for a DSP kernel that drives the accelerator itself:
// buffers that both processors reach, and the request's commands packed where the firmware can
// read them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "hardware/tarnex/lintel/software/hyx/capi/hyx_capi.h"
#include "platforms/tarpon/api2_stable/memory_options.h"
#include "platforms/tarpon/api2_stable/owners.h"

namespace hardware::tarnex::hyx::adapters {

// Where the accelerator finds a packed command.
struct PackedCommandAddress {
  uint64_t device_virtual_address;
  uint32_t size_bytes;
};

// Not thread-safe. The virtual device, the graph and the DSP device must outlive the adapter.
class TarponRequestAdapter {
 public:
  // Duplicates `memory_options`, the host memory that its buffers are allocated in.
  TarponRequestAdapter(const platforms::tarpon::api2_stable::VirtualDevice* virtual_device,
                       TarponApi2_Graph* graph,
                       std::shared_ptr<platforms::tarpon::api2_stable::InferenceRequest> request,
                       const TarponApi2_MemoryOptions* memory_options, HyxCapi_Device* dsp_device);
  // Releases the DSP's views before the accelerator memory that they map.
  ~TarponRequestAdapter();
  TarponRequestAdapter(const TarponRequestAdapter&) = delete;
  TarponRequestAdapter& operator=(const TarponRequestAdapter&) = delete;

  // For properties to set before the request is packed, such as its priority.
  platforms::tarpon::api2_stable::InferenceRequest* GetInferenceRequest() const {
    return request_.get();
  }

  // Allocates the buffers that are missing, imports them for the DSP and binds every buffer to the
  // request. Each buffer is its tensor rounded up to whole 64-byte lines, the DSP's view of it.
  // New inputs receive their tensors' bytes from `input_data` (the tensors one after the other, in
  // index order), new outputs are filled with `output_fill`; either may be null. On failure what
  // was made stays, and a later call makes only what is still missing.
  absl::Status PrepareBuffers(const std::string* input_data, const uint8_t* output_fill);

  // Each packs its command on the first call and returns the same address after. The inference
  // request must be complete by then; the release command follows the acquire command.
  absl::StatusOr<PackedCommandAddress> GetInferenceRequestBuffer();
  absl::StatusOr<PackedCommandAddress> GetAcquireWakelockRequestBuffer();
  absl::StatusOr<PackedCommandAddress> GetReleaseWakelockRequestBuffer();

  // The DSP's view of an input or output, imported on first use; PrepareBuffers first.
  absl::StatusOr<HyxCapi_Buffer*> GetDspInputBuffer(uint32_t index);
  absl::StatusOr<HyxCapi_Buffer*> GetDspOutputBuffer(uint32_t index);

  // Cache maintenance around a DSP run.
  absl::Status SyncBeforeRun();
  absl::Status SyncAfterRun();

 private:
  struct PackedCommand {
    std::shared_ptr<platforms::tarpon::api2_stable::Buffer> buffer;
    HyxCapi_Buffer* dsp_buffer = nullptr;
  };
  using Buffers = std::vector<std::shared_ptr<platforms::tarpon::api2_stable::Buffer>>;

  absl::Status PrepareInputs(TarponApi2_BufferFactory* factory, HyxCapi_BufferOptions* options,
                             const std::string* input_data);
  absl::Status PrepareOutputs(TarponApi2_BufferFactory* factory, HyxCapi_BufferOptions* options,
                              const uint8_t* output_fill);
  absl::StatusOr<std::shared_ptr<platforms::tarpon::api2_stable::Buffer>> Allocate(
      TarponApi2_BufferFactory* factory, const TarponApi2_BufferOptions* buffer_options,
      size_t size);
  absl::Status PackKelRequest(TarponApi2_Request* request, PackedCommand& command);
  absl::StatusOr<PackedCommandAddress> CommandAddress(TarponApi2_Request* request,
                                                      PackedCommand& command);
  absl::StatusOr<HyxCapi_Buffer*> ImportOnDemand(const Buffers& buffers,
                                                 std::vector<HyxCapi_Buffer*>& views,
                                                 uint32_t index);

  const platforms::tarpon::api2_stable::VirtualDevice* const virtual_device_;
  TarponApi2_Graph* const graph_;
  std::shared_ptr<platforms::tarpon::api2_stable::InferenceRequest> request_;
  std::shared_ptr<platforms::tarpon::api2_stable::Request> acquire_request_;
  std::shared_ptr<platforms::tarpon::api2_stable::Request> release_request_;
  platforms::tarpon::api2_stable::MemoryOptions memory_options_;
  Buffers inputs_;
  Buffers outputs_;
  PackedCommand inference_command_;
  PackedCommand acquire_command_;
  PackedCommand release_command_;
  std::shared_ptr<platforms::tarpon::api2_stable::WakeLock> wake_lock_;
  HyxCapi_Device* const dsp_device_;
  std::vector<HyxCapi_Buffer*> dsp_inputs_;
  std::vector<HyxCapi_Buffer*> dsp_outputs_;
};

}  // namespace hardware::tarnex::hyx::adapters
