/*
 * Connects the DSP to the neural accelerator and hands out graphs and inference requests on that
 * connection. Connect opens the delegate, checks the runtime's entry points, builds the wakelock
 * manager and passes the device's master descriptor to the DSP. The adapter then registers graphs,
 * and each graph adapter creates requests. The virtual device belongs to the delegate and the
 * others only borrow it, so teardown runs from requests to graphs to the wakelock manager to the
 * delegate.
 */
#include "hardware/tarnex/lintel/software/hyx/adapters/tarpon/tarpon_adapter.h"

#include <utility>
#include <vector>

#include "absl/log/log.h"
#include "absl/strings/str_cat.h"
#include "absl/time/time.h"
#include "hardware/tarnex/lintel/software/hyx/adapters/tarpon/hyx_status.h"
#include "hardware/tarnex/lintel/software/hyx/capi/hyx_capi_loader.h"
#include "hardware/tarnex/lintel/software/hyx/utils/background_processor/background_processor.h"
#include "platforms/tarpon/api2_stable/corvax_device_allocator_late_binding.h"
#include "platforms/tarpon/api2_stable/status_wrapper.h"
#include "platforms/tarpon/common/logged_status.h"
#include "util/status.h"
#include "util/status_macros.h"

namespace hardware::tarnex::hyx::adapters {
namespace {

using platforms::tarpon::LoggedError;
using platforms::tarpon::api2_stable::ConvertStatus;
using platforms::tarpon::api2_stable::CorvaxRuntime;
using platforms::tarpon::api2_stable::CorvaxRuntimeTable;
using platforms::tarpon::api2_stable::InferenceRequest;
using platforms::tarpon::api2_stable::MemoryOptions;
using platforms::tarpon::api2_stable::VirtualDevice;
using platforms::tarpon::api2_stable::WakeLock;

// Bridges short gaps between uses: one that begins 0.4 seconds after the last ended still finds
// the firmware awake, with no new acquire to wait for.
constexpr absl::Duration kWakelockReleaseDelay = absl::Seconds(1);

// The runtime may lack entry points that the delegate never calls; the DSP road needs these.
absl::Status CheckRuntimeEntries() {
  const CorvaxRuntimeTable& runtime = CorvaxRuntime();
// Pairs an entry's presence with its spelling, so the error names the very field that was tested.
// An entry point newly called on this road needs a line in the list below, or its absence shows
// only when it is called.
#define HYX_ENTRY_(name) \
  { runtime.name != nullptr, #name }
  const std::pair<bool, const char*> entries[] = {
      HYX_ENTRY_(TarponApi2_VirtualDevice_CreateKelAndMemoryWakeLock),
      HYX_ENTRY_(TarponApi2_VirtualDevice_CreateAcquireWakeLockRequest),
      HYX_ENTRY_(TarponApi2_VirtualDevice_CreateReleaseWakeLockRequest),
      HYX_ENTRY_(TarponApi2_VirtualDevice_GetMasterDeviceFd),
      HYX_ENTRY_(TarponApi2_VirtualDevice_RegisterGraph),
      HYX_ENTRY_(TarponApi2_VirtualDevice_UnregisterGraph),
      HYX_ENTRY_(TarponApi2_VirtualDevice_CreateInferenceRequest),
      HYX_ENTRY_(TarponApi2_VirtualDevice_GetBufferFactory),
      HYX_ENTRY_(TarponApi2_VirtualDevice_Submit),
      HYX_ENTRY_(TarponApi2_BufferFactory_GetSupportedOptions),
      HYX_ENTRY_(TarponApi2_BufferFactory_FreeSupportedOptions),
      HYX_ENTRY_(TarponApi2_BufferFactory_AllocateBuffer3),
      HYX_ENTRY_(TarponApi2_AllocateBufferOptions),
      HYX_ENTRY_(TarponApi2_BufferOptions_Free),
      HYX_ENTRY_(TarponApi2_MemoryOptions_IsReplicated),
      HYX_ENTRY_(TarponApi2_MemoryOptions_GetLocation),
      HYX_ENTRY_(TarponApi2_MemoryOptions_Dup),
      HYX_ENTRY_(TarponApi2_MemoryOptions_Free),
      HYX_ENTRY_(TarponApi2_Graph_NumInputTensors),
      HYX_ENTRY_(TarponApi2_Graph_NumOutputTensors),
      HYX_ENTRY_(TarponApi2_Graph_GetInputTensor),
      HYX_ENTRY_(TarponApi2_Graph_GetOutputTensor),
      HYX_ENTRY_(TarponApi2_TensorInfo_SizeBytes),
      HYX_ENTRY_(TarponApi2_Buffer_MapToHost),
      HYX_ENTRY_(TarponApi2_Buffer_MapToDevice),
      HYX_ENTRY_(TarponApi2_Buffer_IsMappedToDevice),
      HYX_ENTRY_(TarponApi2_Buffer_SizeBytes),
      HYX_ENTRY_(TarponApi2_Buffer_FlushCache),
      HYX_ENTRY_(TarponApi2_Buffer_InvalidateCache),
      HYX_ENTRY_(TarponApi2_Buffer_GetDeviceVirtualAddress),
      HYX_ENTRY_(TarponApi2_Buffer_Free),
      HYX_ENTRY_(TarponApi2_InferenceRequest_AddInput),
      HYX_ENTRY_(TarponApi2_InferenceRequest_AddOutput),
      HYX_ENTRY_(TarponApi2_InferenceRequest_SetPowerState),
      HYX_ENTRY_(TarponApi2_InferenceRequest_SetMemoryPowerState),
      HYX_ENTRY_(TarponApi2_InferenceRequest_SetPriority),
      HYX_ENTRY_(TarponApi2_Request_CreateViiCommand),
      HYX_ENTRY_(TarponApi2_Request_FreeViiCommand),
      HYX_ENTRY_(TarponApi2_Request_Wait),
      HYX_ENTRY_(TarponApi2_Request_Free),
      HYX_ENTRY_(TarponApi2_WakeLock_Free),
  };
#undef HYX_ENTRY_
  // Stops at the first absent entry in list order, so the message names one entry even when
  // several are missing.
  for (const auto& [present, name] : entries) {
    if (!present) {
      return LoggedError(absl::StatusCode::kUnimplemented,
                         absl::StrCat("The accelerator runtime lacks ", name));
    }
  }
  return absl::OkStatus();
}

// Logs a failure instead of returning it, because its callers are a destructor and an error path
// that already has a status of its own to return.
void UnregisterGraph(const VirtualDevice& virtual_device, TarponApi2_Graph* graph) {
  const absl::Status status = ConvertStatus(
      CorvaxRuntime().TarponApi2_VirtualDevice_UnregisterGraph(virtual_device.get(), graph));
  if (!status.ok()) LOG(ERROR) << "Error unregistering graph: " << util::StatusToString(status);
}

// The first kind of plain host memory that the factory offers.
absl::StatusOr<MemoryOptions> HostMemoryOptions(const VirtualDevice& virtual_device) {
  VORA_ASSIGN_OR_RETURN(
      const std::vector<MemoryOptions> supported,
      platforms::tarpon::api2_stable::GetSupportedMemoryOptions(
          CorvaxRuntime().TarponApi2_VirtualDevice_GetBufferFactory(virtual_device.get())));
  for (const MemoryOptions& options : supported) {
    // Both conditions must hold: the memory is not replicated and its location is 0. The factory's
    // order decides between several that qualify.
    if (!CorvaxRuntime().TarponApi2_MemoryOptions_IsReplicated(options.get()) &&
        CorvaxRuntime().TarponApi2_MemoryOptions_GetLocation(options.get()) == 0) {
      // The options in `supported` go when this function returns, so the caller gets a duplicate
      // with a lifetime of its own.
      return MemoryOptions(CorvaxRuntime().TarponApi2_MemoryOptions_Dup(options.get()));
    }
  }
  return LoggedError(absl::StatusCode::kNotFound, "Could not find any memory options on host");
}

}  // namespace

// Each resource gets an owner as soon as it exists, so an early return undoes the steps before it
// in reverse order.
absl::StatusOr<std::unique_ptr<TarponAdapter>> TarponAdapter::Connect(HyxCapi_Device* dsp_device) {
  VORA_ASSIGN_OR_RETURN(std::unique_ptr<platforms::tarpon::tflite::TarponDelegate> delegate,
                        platforms::tarpon::tflite::CreateDefaultTarponDelegate());
  // Has to follow the delegate's creation, which binds the runtime table that this reads, and to
  // precede the direct calls through that table below.
  VORA_RETURN_IF_ERROR(CheckRuntimeEntries());
  // Borrowed from the delegate, which therefore has to stay alive for as long as this pointer is
  // used.
  const VirtualDevice* const virtual_device = delegate->corvax_device()->virtual_device();

  TarponApi2_WakeLock* wake_lock_handle = nullptr;
  VORA_RETURN_IF_ERROR(
      ConvertStatus(CorvaxRuntime().TarponApi2_VirtualDevice_CreateKelAndMemoryWakeLock(
          virtual_device->get(), 1, 1, &wake_lock_handle)));
  auto wake_lock = std::make_shared<WakeLock>(wake_lock_handle);
  VORA_ASSIGN_OR_RETURN(std::unique_ptr<utils::HyxBackgroundProcessor> processor,
                        utils::HyxBackgroundProcessor::Create());
  auto manager = std::make_unique<TimedKelWakelockManager>(
      virtual_device, std::move(wake_lock), std::move(processor), kWakelockReleaseDelay);
  {
    // Ends before the manager on every path, so a failure gives the wakelock back at once.
    const ScopedKelWakelock awake(manager.get());
    // The descriptor is fetched and handed to the DSP while the firmware is held awake.
    int master_fd = -1;
    VORA_RETURN_IF_ERROR(ConvertStatus(CorvaxRuntime().TarponApi2_VirtualDevice_GetMasterDeviceFd(
        virtual_device->get(), &master_fd)));
    // A device that is already connected is refused here. On success the scope ends right after
    // this line, so the release delay starts inside Connect and not when the caller gets the
    // adapter.
    if (HyxCapi().HyxCapi_ConnectKel(dsp_device, master_fd) != 0) return HyxOperationFailed();
  }
  // The constructor is private, so std::make_unique cannot reach it.
  return std::unique_ptr<TarponAdapter>(
      new TarponAdapter(std::move(delegate), virtual_device, dsp_device, std::move(manager)));
}

// Moving the unique_ptr leaves the delegate object where it is, so the `virtual_device` pointer
// taken from it earlier stays valid.
TarponAdapter::TarponAdapter(std::unique_ptr<platforms::tarpon::tflite::TarponDelegate> delegate,
                             const VirtualDevice* virtual_device, HyxCapi_Device* dsp_device,
                             std::unique_ptr<TimedKelWakelockManager> wakelock_manager)
    : delegate_(std::move(delegate)),
      virtual_device_(virtual_device),
      dsp_device_(dsp_device),
      wakelock_manager_(std::move(wakelock_manager)) {}

TarponAdapter::~TarponAdapter() {
  {
    // Keeps the firmware awake while the DSP disconnects. The inner scope ends this wakelock
    // before the manager it points to is destroyed.
    const ScopedKelWakelock awake(wakelock_manager_.get());
    // A destructor has no status to return, so a failure is logged and the teardown goes on.
    if (HyxCapi().HyxCapi_DisconnectKel(dsp_device_) != 0)
      LOG(ERROR) << "Unable to disconnect KEL.";
  }
  // The manager releases the wakelock through the virtual device, which the delegate owns, so it
  // must be gone before the delegate is.
  wakelock_manager_.reset();
  delegate_.reset();
}

absl::StatusOr<std::unique_ptr<TarponGraphAdapter>> TarponAdapter::RegisterGraph(const void* graph,
                                                                                 size_t size) {
  TarponApi2_Graph* handle = nullptr;
  VORA_RETURN_IF_ERROR(ConvertStatus(CorvaxRuntime().TarponApi2_VirtualDevice_RegisterGraph(
      virtual_device_->get(), graph, size, 0, 0, 1, 0, &handle)));
  // The graph is registered by now but has no owner yet, so a failed search for host memory must
  // unregister it by hand. Once the graph adapter is built, its destructor does that instead.
  absl::StatusOr<MemoryOptions> host = HostMemoryOptions(*virtual_device_);
  if (!host.ok()) UnregisterGraph(*virtual_device_, handle);
  VORA_RETURN_IF_ERROR(host.status());
  return std::make_unique<TarponGraphAdapter>(virtual_device_, handle, *std::move(host),
                                              dsp_device_);
}

// Takes over the registration of `graph`: the caller must not unregister it as well.
TarponGraphAdapter::TarponGraphAdapter(const VirtualDevice* virtual_device, TarponApi2_Graph* graph,
                                       MemoryOptions memory, HyxCapi_Device* dsp_device)
    : virtual_device_(virtual_device),
      graph_(graph),
      memory_options_(std::move(memory)),
      dsp_device_(dsp_device) {}

TarponGraphAdapter::~TarponGraphAdapter() {
  if (graph_ != nullptr) UnregisterGraph(*virtual_device_, graph_);
}

absl::StatusOr<std::unique_ptr<TarponRequestAdapter>> TarponGraphAdapter::CreateRequest(
    std::optional<int32_t> power_state, std::optional<int32_t> memory_power_state) {
  TarponApi2_Request* handle = nullptr;
  VORA_RETURN_IF_ERROR(
      ConvertStatus(CorvaxRuntime().TarponApi2_VirtualDevice_CreateInferenceRequest(
          virtual_device_->get(), graph_, &handle)));
  // Takes ownership before the power states are set, so a setter that fails frees the request. The
  // raw handle stays usable below because `request` still holds it.
  auto request = std::make_shared<InferenceRequest>(handle);
  // An absent state means that its setter is not called at all, which leaves the runtime's own
  // choice in place; no default is written.
  if (power_state.has_value()) {
    VORA_RETURN_IF_ERROR(ConvertStatus(
        CorvaxRuntime().TarponApi2_InferenceRequest_SetPowerState(handle, *power_state)));
  }
  if (memory_power_state.has_value()) {
    VORA_RETURN_IF_ERROR(
        ConvertStatus(CorvaxRuntime().TarponApi2_InferenceRequest_SetMemoryPowerState(
            handle, *memory_power_state)));
  }
  // The memory options are lent, not duplicated, so a request adapter must not outlive the graph
  // adapter that made it.
  return std::make_unique<TarponRequestAdapter>(virtual_device_, graph_, std::move(request),
                                                memory_options_.get(), dsp_device_);
}

}  // namespace hardware::tarnex::hyx::adapters
