/*
 * Gives an accelerator's inference request and a DSP the same tensor memory, and turns the request
 * and its wakelock commands into buffers with device addresses. PrepareBuffers allocates each
 * tensor's buffer, imports its host mapping as a DSP view and adds the buffer to the request; the
 * command getters then pack their request on first use and hand out the same address afterwards. A
 * null entry in the buffer, view or command state means "not made yet", so later calls do only the
 * steps still missing. SyncBeforeRun and SyncAfterRun go around a run and need the tensor buffers
 * to exist, and the release command needs the acquire getter to have made the wakelock. DSP
 * handles are raw and are released in the destructor.
 */
#include "hardware/tarnex/lintel/software/hyx/adapters/tarpon/tarpon_request_adapter.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "absl/cleanup/cleanup.h"
#include "hardware/tarnex/lintel/software/hyx/adapters/tarpon/hyx_status.h"
#include "hardware/tarnex/lintel/software/hyx/capi/hyx_capi_loader.h"
#include "platforms/tarpon/api2_stable/corvax_device_allocator_late_binding.h"
#include "platforms/tarpon/api2_stable/status_wrapper.h"
#include "platforms/tarpon/common/logged_status.h"
#include "util/status_macros.h"

namespace hardware::tarnex::hyx::adapters {
namespace {

using platforms::tarpon::LoggedError;
using platforms::tarpon::api2_stable::Buffer;
using platforms::tarpon::api2_stable::ConvertStatus;
using platforms::tarpon::api2_stable::CorvaxRuntime;
using platforms::tarpon::api2_stable::InferenceRequest;
using platforms::tarpon::api2_stable::Request;
using platforms::tarpon::api2_stable::VirtualDevice;
using platforms::tarpon::api2_stable::WakeLock;

// Set only on the options that PrepareBuffers creates for the tensor views; on-demand imports do
// not set an access type.
constexpr uint32_t kDspAccessType = 3;
// The DSP kernel works on whole lines of this many bytes.
constexpr size_t kDspLineBytes = 64;

// A tensor's buffer holds the whole lines of the DSP's view, so that the view ends inside it.
size_t DspViewBytes(const TarponApi2_TensorInfo* tensor) {
  // Rounds up to whole lines: 100 bytes give (100 + 63) / 64 = 2 lines, so 128, while 128 stays
  // 128 and 0 stays 0.
  const size_t bytes = CorvaxRuntime().TarponApi2_TensorInfo_SizeBytes(tensor);
  return (bytes + kDspLineBytes - 1) / kDspLineBytes * kDspLineBytes;
}

// The pointer is borrowed from the buffer's mapping, so it must not be freed or used after the
// buffer is gone. A tensor buffer can pass through here twice, once to be filled and once to be
// imported.
absl::StatusOr<uint8_t*> MapToHost(Buffer& buffer) {
  void* host = nullptr;
  VORA_RETURN_IF_ERROR(
      ConvertStatus(CorvaxRuntime().TarponApi2_Buffer_MapToHost(buffer.get(), &host)));
  return static_cast<uint8_t*>(host);
}

// A buffer is mapped to the device once; later calls keep the mapping and its address.
absl::Status MapToDevice(Buffer& buffer) {
  // PrepareInputs and PrepareOutputs map a filled buffer before writing it and ask again before
  // adding it to the request; this check turns the second call into a no-op.
  if (CorvaxRuntime().TarponApi2_Buffer_IsMappedToDevice(buffer.get())) return absl::OkStatus();
  return ConvertStatus(CorvaxRuntime().TarponApi2_Buffer_MapToDevice(buffer.get()));
}

// The buffer's size as the runtime reports it, not the tensor's: a 100-byte tensor gets a buffer
// allocated with 128 bytes.
size_t SizeBytes(const Buffer& buffer) {
  return CorvaxRuntime().TarponApi2_Buffer_SizeBytes(buffer.get());
}

// Imports `size` bytes of the buffer's host mapping for the DSP, in place.
absl::StatusOr<HyxCapi_Buffer*> ImportForDsp(HyxCapi_Device* device, HyxCapi_BufferOptions* options,
                                             Buffer& buffer, size_t size) {
  // The import takes a host address, so the host mapping has to come first. The DSP then uses the
  // same memory, which means the buffer must outlive the imported handle. The caller owns that
  // handle and has to release it.
  VORA_ASSIGN_OR_RETURN(uint8_t* const host, MapToHost(buffer));
  HyxCapi_Buffer* imported = nullptr;
  if (HyxCapi().HyxCapi_ImportBufferFromHostAddress(device, options, host,
                                                    static_cast<uint32_t>(size), &imported) != 0) {
    return HyxOperationFailed();
  }
  return imported;
}

// The view that the DSP kernel works on, mapped for the DSP.
absl::StatusOr<HyxCapi_Buffer*> ImportMappedForDsp(HyxCapi_Device* device,
                                                   HyxCapi_BufferOptions* options, Buffer& buffer,
                                                   size_t view_bytes) {
  VORA_ASSIGN_OR_RETURN(HyxCapi_Buffer* const imported,
                        ImportForDsp(device, options, buffer, view_bytes));
  if (HyxCapi().HyxCapi_Buffer_Map(imported) != 0) {
    // The caller gets only an error from here, so a handle that could not be mapped has to be
    // released now or it would leak.
    HyxCapi().HyxCapi_ReleaseBuffer(imported);
    return HyxOperationFailed();
  }
  return imported;
}

// With the runtime's default options and the buffer's exact size, not mapped.
absl::StatusOr<HyxCapi_Buffer*> ImportOnDemandForDsp(HyxCapi_Device* device, Buffer& buffer) {
  HyxCapi_BufferOptions* options = nullptr;
  if (HyxCapi().HyxCapi_CreateBufferOptions(&options) != 0) return HyxOperationFailed();
  absl::StatusOr<HyxCapi_Buffer*> imported =
      ImportForDsp(device, options, buffer, SizeBytes(buffer));
  // The options are released before the import's result is looked at, so a failed import frees
  // them too. If this release fails, the caller gets an error instead of the handle, and a
  // successful import must be undone first.
  if (HyxCapi().HyxCapi_ReleaseBufferOptions(options) != 0) {
    if (imported.ok()) HyxCapi().HyxCapi_ReleaseBuffer(*imported);
    return HyxOperationFailed();
  }
  return imported;
}

// Stops at the first null buffer or failed operation; buffers before it have already been
// processed. An empty list succeeds.
absl::Status ForEach(const std::vector<std::shared_ptr<Buffer>>& buffers,
                     TarponApi2_Status (*operation)(TarponApi2_Buffer*)) {
  for (const std::shared_ptr<Buffer>& buffer : buffers) {
    if (buffer == nullptr) {
      return LoggedError(absl::StatusCode::kFailedPrecondition, "Buffers are not initialized");
    }
    VORA_RETURN_IF_ERROR(ConvertStatus(operation(buffer->get())));
  }
  return absl::OkStatus();
}

}  // namespace

// The buffer and view lists start with one null entry per tensor of the graph. The view lists take
// their length from the buffer lists, so the class has to declare inputs_ and outputs_ before
// dsp_inputs_ and dsp_outputs_. The memory options are duplicated, but the virtual device, graph
// and DSP device are kept as plain pointers and must stay valid while the adapter is in use.
TarponRequestAdapter::TarponRequestAdapter(const VirtualDevice* virtual_device,
                                           TarponApi2_Graph* graph,
                                           std::shared_ptr<InferenceRequest> request,
                                           const TarponApi2_MemoryOptions* memory_options,
                                           HyxCapi_Device* dsp_device)
    : virtual_device_(virtual_device),
      graph_(graph),
      request_(std::move(request)),
      memory_options_(CorvaxRuntime().TarponApi2_MemoryOptions_Dup(memory_options)),
      inputs_(CorvaxRuntime().TarponApi2_Graph_NumInputTensors(graph)),
      outputs_(CorvaxRuntime().TarponApi2_Graph_NumOutputTensors(graph)),
      dsp_device_(dsp_device),
      dsp_inputs_(inputs_.size(), nullptr),
      dsp_outputs_(outputs_.size(), nullptr) {}

// Members are destroyed after this body, so the DSP handles are released while the adapter still
// holds the buffers whose host memory they refer to.
TarponRequestAdapter::~TarponRequestAdapter() {
  for (const std::vector<HyxCapi_Buffer*>* views : {&dsp_inputs_, &dsp_outputs_}) {
    for (HyxCapi_Buffer* view : *views) {
      if (view != nullptr) HyxCapi().HyxCapi_ReleaseBuffer(view);
    }
  }
  for (const PackedCommand* command : {&inference_command_, &acquire_command_, &release_command_}) {
    // Null for a command that was never packed, or whose packing failed before the import.
    if (command->dsp_buffer != nullptr) HyxCapi().HyxCapi_ReleaseBuffer(command->dsp_buffer);
  }
}

// `input_data` is the input tensors back to back in index order, and `output_fill` is one byte
// repeated over each new output. Null for either leaves new buffers unfilled. A repeated call
// keeps the buffers and views it finds, without refilling them, and adds the buffers to the
// request again.
absl::Status TarponRequestAdapter::PrepareBuffers(const std::string* input_data,
                                                  const uint8_t* output_fill) {
  TarponApi2_BufferFactory* const factory =
      CorvaxRuntime().TarponApi2_VirtualDevice_GetBufferFactory(virtual_device_->get());
  HyxCapi_BufferOptions* options = nullptr;
  if (HyxCapi().HyxCapi_CreateBufferOptions(&options) != 0) return HyxOperationFailed();
  HyxCapi().HyxCapi_BufferOptions_SetAccessType(options, kDspAccessType);
  // The status is held instead of returned at once, so the options are released on failure too. An
  // error from preparing takes precedence over one from the release.
  absl::Status status = PrepareInputs(factory, options, input_data);
  if (status.ok()) status = PrepareOutputs(factory, options, output_fill);
  const int released = HyxCapi().HyxCapi_ReleaseBufferOptions(options);
  VORA_RETURN_IF_ERROR(status);
  if (released != 0) return HyxOperationFailed();
  return absl::OkStatus();
}

absl::Status TarponRequestAdapter::PrepareInputs(TarponApi2_BufferFactory* factory,
                                                 HyxCapi_BufferOptions* options,
                                                 const std::string* input_data) {
  // Counts tensor bytes, not buffer bytes: with inputs of 100 and 50 bytes, the second starts at
  // 100 although the first buffer has 128. Data of 149 bytes then fails at the second input, since
  // 149 < 100 + 50, while the first stays prepared. Bytes beyond the last tensor are ignored.
  size_t offset = 0;
  for (size_t i = 0; i < inputs_.size(); ++i) {
    const auto index = static_cast<int32_t>(i);
    const TarponApi2_TensorInfo* tensor =
        CorvaxRuntime().TarponApi2_Graph_GetInputTensor(graph_, index);
    // The data holds the tensors, without the lines that the DSP's views round them up to.
    const size_t size = CorvaxRuntime().TarponApi2_TensorInfo_SizeBytes(tensor);
    // Only a new buffer takes data. An input made by a call without data is kept as it is, even if
    // a later call brings data.
    if (inputs_[i] == nullptr) {
      // Kept only once filled: a later call copies into an input that this one could not fill.
      if (input_data != nullptr && input_data->size() < offset + size) {
        return LoggedError(absl::StatusCode::kInvalidArgument, "Input data too small.");
      }
      VORA_ASSIGN_OR_RETURN(std::shared_ptr<Buffer> buffer,
                            Allocate(factory, nullptr, DspViewBytes(tensor)));
      if (input_data != nullptr) {
        VORA_ASSIGN_OR_RETURN(uint8_t* const host, MapToHost(*buffer));
        VORA_RETURN_IF_ERROR(MapToDevice(*buffer));
        // Copies the tensor's own bytes only, so the rest of the last line keeps what the
        // allocation left there. The flush comes after the copy to push the written bytes out of
        // the CPU cache.
        std::memcpy(host, input_data->data() + offset, size);
        VORA_RETURN_IF_ERROR(
            ConvertStatus(CorvaxRuntime().TarponApi2_Buffer_FlushCache(buffer->get())));
      }
      inputs_[i] = std::move(buffer);
    }
    Buffer& buffer = *inputs_[i];
    // Checked apart from the buffer because an import can fail after the buffer is kept; the next
    // call then repeats only the import.
    if (dsp_inputs_[i] == nullptr) {
      VORA_ASSIGN_OR_RETURN(dsp_inputs_[i],
                            ImportMappedForDsp(dsp_device_, options, buffer, DspViewBytes(tensor)));
    }
    // Does the mapping for a buffer that was made without data, since only the filling branch
    // above has mapped one by now.
    VORA_RETURN_IF_ERROR(MapToDevice(buffer));
    VORA_RETURN_IF_ERROR(ConvertStatus(CorvaxRuntime().TarponApi2_InferenceRequest_AddInput(
        request_->get(), index, buffer.get())));
    // Inputs made earlier still take their place in the data.
    offset += size;
  }
  return absl::OkStatus();
}

// Follows the same steps as PrepareInputs, but without an offset, because one fill value serves
// every output.
absl::Status TarponRequestAdapter::PrepareOutputs(TarponApi2_BufferFactory* factory,
                                                  HyxCapi_BufferOptions* options,
                                                  const uint8_t* output_fill) {
  for (size_t i = 0; i < outputs_.size(); ++i) {
    const auto index = static_cast<int32_t>(i);
    const TarponApi2_TensorInfo* tensor =
        CorvaxRuntime().TarponApi2_Graph_GetOutputTensor(graph_, index);
    if (outputs_[i] == nullptr) {
      VORA_ASSIGN_OR_RETURN(std::shared_ptr<Buffer> buffer,
                            Allocate(factory, nullptr, DspViewBytes(tensor)));
      if (output_fill != nullptr) {
        VORA_ASSIGN_OR_RETURN(uint8_t* const host, MapToHost(*buffer));
        VORA_RETURN_IF_ERROR(MapToDevice(*buffer));
        // Covers the whole buffer, including the bytes past the tensor's end that the DSP's view
        // takes in, unlike the copy for inputs.
        std::memset(host, *output_fill, SizeBytes(*buffer));
        VORA_RETURN_IF_ERROR(
            ConvertStatus(CorvaxRuntime().TarponApi2_Buffer_FlushCache(buffer->get())));
      }
      outputs_[i] = std::move(buffer);
    }
    Buffer& buffer = *outputs_[i];
    if (dsp_outputs_[i] == nullptr) {
      VORA_ASSIGN_OR_RETURN(dsp_outputs_[i],
                            ImportMappedForDsp(dsp_device_, options, buffer, DspViewBytes(tensor)));
    }
    VORA_RETURN_IF_ERROR(MapToDevice(buffer));
    VORA_RETURN_IF_ERROR(ConvertStatus(CorvaxRuntime().TarponApi2_InferenceRequest_AddOutput(
        request_->get(), index, buffer.get())));
  }
  return absl::OkStatus();
}

// Tensor buffers pass null `buffer_options` and command buffers pass firmware-accessible ones; the
// adapter's memory options apply to both. The returned Buffer wraps the new handle.
absl::StatusOr<std::shared_ptr<Buffer>> TarponRequestAdapter::Allocate(
    TarponApi2_BufferFactory* factory, const TarponApi2_BufferOptions* buffer_options,
    size_t size) {
  TarponApi2_Buffer* handle = nullptr;
  VORA_RETURN_IF_ERROR(ConvertStatus(CorvaxRuntime().TarponApi2_BufferFactory_AllocateBuffer3(
      factory, memory_options_.get(), buffer_options, size, &handle)));
  return std::make_shared<Buffer>(handle);
}

// Serializes the request into a buffer of its own and imports that for the DSP. `command.buffer`
// doubles as the mark that this is done and is set last, so a failure on the way leaves it null
// and the call can be repeated.
absl::Status TarponRequestAdapter::PackKelRequest(TarponApi2_Request* request,
                                                  PackedCommand& command) {
  if (command.buffer != nullptr) {
    return LoggedError(absl::StatusCode::kFailedPrecondition,
                       "PackKelRequest was already called once for this TarponRequestAdapter.");
  }
  uint8_t* bytes = nullptr;
  size_t size = 0;
  VORA_RETURN_IF_ERROR(
      ConvertStatus(CorvaxRuntime().TarponApi2_Request_CreateViiCommand(request, &bytes, &size)));
  // Copied so that the runtime's bytes can be freed at once, before any of the steps below can
  // return early.
  const std::string packed(reinterpret_cast<const char*>(bytes), size);
  CorvaxRuntime().TarponApi2_Request_FreeViiCommand(bytes);

  TarponApi2_BufferOptions* buffer_options = nullptr;
  VORA_RETURN_IF_ERROR(ConvertStatus(CorvaxRuntime().TarponApi2_AllocateBufferOptions(
      /*firmware_accessible=*/true, /*mapped_die_index=*/-1, &buffer_options)));
  // Frees the options on every way out from here, success included.
  const absl::Cleanup free_options = [buffer_options] {
    CorvaxRuntime().TarponApi2_BufferOptions_Free(buffer_options);
  };
  TarponApi2_BufferFactory* const factory =
      CorvaxRuntime().TarponApi2_VirtualDevice_GetBufferFactory(virtual_device_->get());
  VORA_ASSIGN_OR_RETURN(std::shared_ptr<Buffer> buffer,
                        Allocate(factory, buffer_options, packed.size()));
  VORA_ASSIGN_OR_RETURN(uint8_t* const host, MapToHost(*buffer));
  std::copy(packed.begin(), packed.end(), host);
  VORA_RETURN_IF_ERROR(MapToDevice(*buffer));
  // The last step that can fail. Nothing can return between it and the next assignment, so a
  // command with a buffer also has its DSP handle.
  VORA_ASSIGN_OR_RETURN(command.dsp_buffer, ImportOnDemandForDsp(dsp_device_, *buffer));
  command.buffer = std::move(buffer);
  return absl::OkStatus();
}

absl::StatusOr<PackedCommandAddress> TarponRequestAdapter::CommandAddress(
    TarponApi2_Request* request, PackedCommand& command) {
  // Only the first successful call reads `request`; later ones return the address of the command
  // already packed, whatever has changed in the request since.
  if (command.buffer == nullptr) VORA_RETURN_IF_ERROR(PackKelRequest(request, command));
  PackedCommandAddress address{};
  VORA_RETURN_IF_ERROR(ConvertStatus(CorvaxRuntime().TarponApi2_Buffer_GetDeviceVirtualAddress(
      command.buffer->get(), &address.device_virtual_address)));
  address.size_bytes = static_cast<uint32_t>(SizeBytes(*command.buffer));
  return address;
}

// PrepareBuffers has to come before the first call: the command is packed once, from the request
// as it stands then, and tensors added later would not be in it.
absl::StatusOr<PackedCommandAddress> TarponRequestAdapter::GetInferenceRequestBuffer() {
  return CommandAddress(request_->get(), inference_command_);
}

absl::StatusOr<PackedCommandAddress> TarponRequestAdapter::GetAcquireWakelockRequestBuffer() {
  // The lock and the request are each kept as soon as they exist, so a call repeated after a
  // failure continues with the same lock instead of creating another.
  if (wake_lock_ == nullptr) {
    TarponApi2_WakeLock* handle = nullptr;
    VORA_RETURN_IF_ERROR(
        ConvertStatus(CorvaxRuntime().TarponApi2_VirtualDevice_CreateKelAndMemoryWakeLock(
            virtual_device_->get(), 6, 1, &handle)));
    wake_lock_ = std::make_shared<WakeLock>(handle);
  }
  if (acquire_request_ == nullptr) {
    TarponApi2_Request* handle = nullptr;
    VORA_RETURN_IF_ERROR(
        ConvertStatus(CorvaxRuntime().TarponApi2_VirtualDevice_CreateAcquireWakeLockRequest(
            virtual_device_->get(), wake_lock_->get(), &handle)));
    acquire_request_ = std::make_shared<Request>(handle);
  }
  return CommandAddress(acquire_request_->get(), acquire_command_);
}

absl::StatusOr<PackedCommandAddress> TarponRequestAdapter::GetReleaseWakelockRequestBuffer() {
  // The release must name the lock that the acquire command uses, so it is never created here. Its
  // presence shows that GetAcquireWakelockRequestBuffer got at least as far as creating it.
  if (wake_lock_ == nullptr) {
    return LoggedError(absl::StatusCode::kFailedPrecondition,
                       "The wakelock release needs the acquire command first.");
  }
  if (release_request_ == nullptr) {
    TarponApi2_Request* handle = nullptr;
    VORA_RETURN_IF_ERROR(
        ConvertStatus(CorvaxRuntime().TarponApi2_VirtualDevice_CreateReleaseWakeLockRequest(
            virtual_device_->get(), wake_lock_->get(), &handle)));
    release_request_ = std::make_shared<Request>(handle);
  }
  return CommandAddress(release_request_->get(), release_command_);
}

absl::StatusOr<HyxCapi_Buffer*> TarponRequestAdapter::ImportOnDemand(
    const Buffers& buffers, std::vector<HyxCapi_Buffer*>& views, uint32_t index) {
  // The constructor gives both lists the same length, so this one check covers `buffers` and
  // `views`.
  if (index >= buffers.size()) {
    return LoggedError(absl::StatusCode::kInvalidArgument, "No tensor has this index.");
  }
  if (buffers[index] == nullptr) {
    return LoggedError(absl::StatusCode::kFailedPrecondition, "Buffers are not initialized");
  }
  // After a successful PrepareBuffers the entry already holds the mapped, line-rounded view, and
  // that is what gets returned. Only an empty entry is imported here, and it is then kept for
  // later calls.
  if (views[index] == nullptr) {
    VORA_ASSIGN_OR_RETURN(views[index], ImportOnDemandForDsp(dsp_device_, *buffers[index]));
  }
  return views[index];
}

// The adapter keeps ownership of the handle. A caller that released it would make the destructor
// release it a second time.
absl::StatusOr<HyxCapi_Buffer*> TarponRequestAdapter::GetDspInputBuffer(uint32_t index) {
  return ImportOnDemand(inputs_, dsp_inputs_, index);
}

absl::StatusOr<HyxCapi_Buffer*> TarponRequestAdapter::GetDspOutputBuffer(uint32_t index) {
  return ImportOnDemand(outputs_, dsp_outputs_, index);
}

// Flushing the inputs makes the host's writes visible in memory. Outputs are flushed before they
// are invalidated: the flush writes out pending host data, such as the fill, which could otherwise
// be lost or be written back later over the results. Fails if any tensor buffer is missing.
absl::Status TarponRequestAdapter::SyncBeforeRun() {
  VORA_RETURN_IF_ERROR(ForEach(inputs_, CorvaxRuntime().TarponApi2_Buffer_FlushCache));
  VORA_RETURN_IF_ERROR(ForEach(outputs_, CorvaxRuntime().TarponApi2_Buffer_FlushCache));
  return ForEach(outputs_, CorvaxRuntime().TarponApi2_Buffer_InvalidateCache);
}

// Drops output lines that the CPU may have cached during the run, so that the host's next reads
// come from memory. It has to come after the run has finished and before the outputs are read.
absl::Status TarponRequestAdapter::SyncAfterRun() {
  return ForEach(outputs_, CorvaxRuntime().TarponApi2_Buffer_InvalidateCache);
}

}  // namespace hardware::tarnex::hyx::adapters
