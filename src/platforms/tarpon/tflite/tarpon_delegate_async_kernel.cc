/*
 * Runs an accelerator graph through the TensorFlow Lite asynchronous execution interface: callers
 * register buffers, agree on attributes, prepare once, then evaluate, wait for and finish tasks.
 * Most public entry points log, call an Internal counterpart that works in absl::Status, and
 * convert the result for the interpreter. An evaluation builds a request from the task's buffers
 * and input fences, submits it, and hands duplicates of the completion fence to the outputs that
 * asked for one. State for a task lives in a TaskResources record attached to it and tracked by
 * the kernel, guarded by mutex_. SetAttributes has to come before Prepare, and Prepare before
 * Eval. Wakelock bookkeeping finishes on the event manager's thread, through notices shared
 * between the kernel and its fence watches.
 */
#include "platforms/tarpon/tflite/tarpon_delegate_async_kernel.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "absl/log/check.h"
#include "absl/log/log.h"
#include "absl/strings/str_format.h"
#include "platforms/tarpon/api2_stable/corvax_device_allocator_late_binding.h"
#include "platforms/tarpon/api2_stable/status_wrapper.h"
#include "platforms/tarpon/common/logged_status.h"
#include "platforms/tarpon/tflite/custom_op_2.h"
#include "platforms/tarpon/tflite/tarpon_delegate_utils.h"
#include "tensorflow/lite/async/c/task.h"
#include "tensorflow/lite/core/async/interop/c/constants.h"
#include "util/status.h"
#include "util/status_macros.h"

namespace platforms::tarpon::tflite {
namespace {

using api2_stable::ConvertStatus;
using api2_stable::CorvaxRuntime;

// A kernel holding this priority leaves the request's priority unset; see CreateInferenceRequest.
constexpr uint8_t kDefaultPriority = 255;
// The largest power of two that fits in 32 unsigned bits; ReconcileBuffer refuses a padding above
// it.
constexpr size_t kLargestPadding = size_t{1} << 31;

// The opaque pointer is treated as the address of the plain struct itself, so no object is created
// and ownership does not change.
TfLiteContext* Unwrap(TfLiteOpaqueContext* context) {
  return reinterpret_cast<TfLiteContext*>(context);
}
const TfLiteContext* Unwrap(const TfLiteOpaqueContext* context) {
  return reinterpret_cast<const TfLiteContext*>(context);
}
TfLiteNode* Unwrap(TfLiteOpaqueNode* node) { return reinterpret_cast<TfLiteNode*>(node); }

// A power of two has a single set bit, which subtracting one clears: 64 & 63 is 0, while 12 & 11
// is 8. Zero would pass the bit test too, so it is excluded first.
bool IsPowerOfTwo(size_t value) { return value != 0 && (value & (value - 1)) == 0; }

// A multiple of zero means no constraint, which also keeps the modulo from dividing by zero. A
// value of zero is a multiple of anything.
bool IsMultipleOf(size_t value, size_t multiple) { return multiple == 0 || value % multiple == 0; }

// Ties the fence to a deleter that frees it through the runtime table, so early returns release it
// and copies share it until the last one goes.
Fence HoldFence(TarponApi2_Fence* fence) {
  return Fence(fence, [](TarponApi2_Fence* held) { CorvaxRuntime().TarponApi2_Fence_Free(held); });
}

// Runs on the event manager's thread: the fence's signal means that a submitted request has run,
// and the end of the watch hands the descriptor back. The watch's notices end with the second.
int32_t OnOutputFenceStateChange(void* user_data, int32_t, int32_t state, int fd) {
  // The pointer is a heap-allocated shared_ptr made by WatchOutputFence for this one watch. It has
  // to stay valid across both notices, so the signalled case must not delete it.
  auto* held = static_cast<std::shared_ptr<CompletionNotices>*>(user_data);
  switch (state) {
    case kTarponApi2_FdStateSignalled: {
      // Balances the NotifySubmission that WatchOutputFence made before it started the watch.
      const absl::Status notified =
          ConvertStatus(CorvaxRuntime().TarponApi2_TimedWakeLockManager_NotifyCompletion(
              (*held)->manager->get()));
      CHECK(notified.ok()) << "timed_wakelock_manager->NotifyCompletion() is OK " << notified;
      return 0;
    }
    case kTarponApi2_FdStateUnwatched: {
      // This descriptor is the duplicate that WatchOutputFence made for the watch, not one handed
      // to a caller, so closing it here leaves the callers' fences usable.
      if (close(fd) != 0) LOG(ERROR) << "Failed to close the fence fd: " << std::strerror(errno);
      // The reference moves to a local declared before the lock, so the lock is released first and
      // the mutex is still alive at that point, even if the kernel has gone and this was the last
      // reference.
      const std::shared_ptr<CompletionNotices> notices = std::move(*held);
      delete held;
      const absl::MutexLock lock(&notices->mutex);
      // This must be the last use of the notices' state: once the count reaches zero, a destructor
      // waiting on it continues, and the wakelock manager may then go away.
      --notices->pending;
      return 0;
    }
    default:
      LOG(FATAL) << "Unsupported event manager state: " << state;
  }
}

}  // namespace

// The registry is built from the base class's corvax_device_ because the parameter of nearly the
// same name has already been moved from. The notices are shared rather than owned outright, since
// a watch's callback may still be releasing them while the kernel is destroyed.
TarponDelegateAsyncKernel::TarponDelegateAsyncKernel(
    std::shared_ptr<CorvaxDevice> corvax_device,
    api2_stable::TimedWakeLockManager* timed_wakelock_manager, int32_t power_state,
    int32_t memory_power_state, uint8_t priority, GraphCompilerDelegateData* delegate_data,
    int32_t register_graph_param)
    : TarponDelegateKernelInternal(std::move(corvax_device), timed_wakelock_manager, power_state,
                                   memory_power_state, priority, delegate_data,
                                   register_graph_param),
      buffer_registry_(std::make_unique<TarponDelegateKernelBufferRegistry>(corvax_device_.get())),
      notices_(std::make_shared<CompletionNotices>(timed_wakelock_manager)) {}

TarponDelegateAsyncKernel::~TarponDelegateAsyncKernel() {
  // Requests still running write into registered buffers, and the watches of their fences use the
  // wakelock manager: both must be over before anything goes.
  std::vector<std::shared_ptr<api2_stable::InferenceRequest>> running;
  {
    // The references are copied under the lock, but the waiting happens outside it. A record
    // without a running request needs no wait and is just deleted further down.
    const absl::MutexLock lock(&mutex_);
    for (TaskResources* resources : task_resources_) {
      if (resources->in_flight && resources->request != nullptr)
        running.push_back(resources->request);
    }
  }
  for (const auto& request : running) {
    const absl::Status waited =
        ConvertStatus(CorvaxRuntime().TarponApi2_Request_Wait(request->get()));
    // A destructor cannot return the failure, so it is logged. The remaining requests are still
    // waited for.
    if (!waited.ok()) LOG(ERROR) << "A request of a kernel being destroyed failed: " << waited;
  }
  {
    // A finished request does not mean that its watch has ended, because the callback runs on
    // another thread. Await releases the mutex while it blocks, which lets the callback take it
    // and lower the count.
    absl::MutexLock lock(&notices_->mutex);
    notices_->mutex.Await(absl::Condition(
        +[](int* pending) { return *pending == 0; }, &notices_->pending));
  }
  {
    const absl::MutexLock lock(&mutex_);
    // These are the records of tasks that were never finished. FinishInternal removes a record
    // from the set before deleting it, so none is deleted twice.
    for (TaskResources* resources : task_resources_) delete resources;
    task_resources_.clear();
  }
  // Drops the last references held here to the requests, so that they are released before the
  // graph they were created from is unregistered.
  running.clear();
  // A null handle means that there is no registered graph to give back.
  if (graph_.handle != nullptr) {
    CheckVirtualDeviceError(*corvax_device_->virtual_device(),
                            ConvertStatus(CorvaxRuntime().TarponApi2_VirtualDevice_UnregisterGraph(
                                corvax_device_->virtual_device()->get(), graph_.handle)));
  }
}

TfLiteStatus TarponDelegateAsyncKernel::Init(TfLiteContext* context,
                                             const TfLiteDelegateParams* params) {
  VLOG(3) << "TarponDelegateAsyncKernel::Init";
  return ToTfLiteStatus(InitInternal(context, params), context);
}

// Parses the node's custom data and keeps the result in a member. The returned pointer refers into
// that member, so it is good until the next call replaces it or the kernel is destroyed.
absl::StatusOr<const std::vector<ChipExecutable>*> TarponDelegateAsyncKernel::GetExecutables(
    const TfLiteNode& node) {
  VORA_ASSIGN_OR_RETURN(
      custom_op_executables_,
      ReadCustomOp2Executables(static_cast<const uint8_t*>(node.custom_initial_data),
                               static_cast<size_t>(node.custom_initial_data_size)));
  if (custom_op_executables_ == nullptr) {
    return LoggedError(absl::StatusCode::kInvalidArgument,
                       "Failed to retrieve executables from custom op.");
  }
  return custom_op_executables_.get();
}

TfLiteStatus TarponDelegateAsyncKernel::RegisterBuffer(TfLiteOpaqueContext* context,
                                                       TfLiteIoType io_type,
                                                       const TfLiteBackendBuffer* buffer,
                                                       const TfLiteAttributeMap* attrs,
                                                       TfLiteBufferHandle handle) {
  VLOG(3) << "TarponDelegateAsyncKernel::RegisterBuffer " << handle;
  return ToTfLiteStatus(RegisterBufferInternal(io_type, buffer, attrs, handle), Unwrap(context));
}

// Null arguments and the null handle abort through CHECK, while bad attributes are reported as
// invalid arguments. The hardware buffer reaches the registry only after the attributes have been
// accepted.
absl::Status TarponDelegateAsyncKernel::RegisterBufferInternal(TfLiteIoType io_type,
                                                               const TfLiteBackendBuffer* buffer,
                                                               const TfLiteAttributeMap* attrs,
                                                               TfLiteBufferHandle handle) {
  CHECK(buffer != nullptr) << "buffer != nullptr";
  CHECK(attrs != nullptr) << "attrs != nullptr";
  CHECK(handle != kTfLiteNullBufferHandle) << "handle != kTfLiteNullBufferHandle";
  const auto invalid = [](const std::string& message) {
    return LoggedError(absl::StatusCode::kInvalidArgument, message);
  };
  if (!TfLiteAttributeMapIsBufferAttributeMap(attrs))
    return invalid("calling RegisterBuffer with invalid attribute map type");
  const BufferAttributes given = ReadBufferAttributes(attrs);
  if (!given.buffer_type.has_value())
    return invalid("calling RegisterBuffer with buffer resource type name unspecified");
  if (*given.buffer_type == BufferType::kUnknown)
    return invalid("calling RegisterBuffer with unknown buffer resource type.");
  const size_t device_alignment = corvax_device_->GetBufferAlignment();
  // A missing alignment takes the device's own value and so passes the check below. With a device
  // alignment of 64, a given 128 is accepted and 96 is refused, since 96 % 64 is 32. Padding
  // follows the same rule.
  const size_t alignment = given.alignment.value_or(device_alignment);
  if (!IsMultipleOf(alignment, device_alignment)) {
    return invalid(absl::StrFormat(
        "calling RegisterBuffer with invalid buffer alignment: %zu, expect a multiple of %zu.",
        alignment, device_alignment));
  }
  const size_t padding = given.padding.value_or(device_alignment);
  if (!IsMultipleOf(padding, device_alignment)) {
    return invalid(absl::StrFormat(
        "calling RegisterBuffer with invalid buffer padding: %zu, , expect a multiple of %zu.",
        padding, device_alignment));
  }
  // Registration here covers a buffer from its start. A region that begins further in has to be
  // registered through RegisterBufferSlice, which takes an offset.
  if (given.offset.value_or(0) != 0) return invalid("calling RegisterBuffer with non-zero offset");
  const auto* hardware_buffer =
      static_cast<const AHardwareBuffer*>(TfLiteBackendBufferGetPtr(buffer));
  if (hardware_buffer == nullptr) return invalid("calling RegisterBuffer with nullptr buffer");
  return buffer_registry_->RegisterAHardwareBuffer(hardware_buffer, handle, io_type);
}

TfLiteStatus TarponDelegateAsyncKernel::RegisterBufferSlice(TfLiteOpaqueContext* context,
                                                            TfLiteBufferHandle buffer_pool,
                                                            const TfLiteAttributeMap* attrs,
                                                            TfLiteBufferHandle handle) {
  VLOG(3) << "TarponDelegateAsyncKernel::RegisterBufferSlice " << handle;
  return ToTfLiteStatus(RegisterBufferSliceInternal(buffer_pool, attrs, handle), Unwrap(context));
}

// Unlike whole-buffer registration, no attribute has a default here: a slice with a missing
// offset, size or padding is refused. Their values are passed to the registry as given.
absl::Status TarponDelegateAsyncKernel::RegisterBufferSliceInternal(TfLiteBufferHandle buffer_pool,
                                                                    const TfLiteAttributeMap* attrs,
                                                                    TfLiteBufferHandle handle) {
  CHECK(handle != kTfLiteNullBufferHandle) << "handle != kTfLiteNullBufferHandle";
  CHECK(attrs != nullptr) << "attrs != nullptr";
  if (!TfLiteAttributeMapIsBufferAttributeMap(attrs)) {
    return LoggedError(absl::StatusCode::kInvalidArgument,
                       "calling RegisterBufferSlice with invalid attribute map type");
  }
  const BufferAttributes given = ReadBufferAttributes(attrs);
  // These checks are what make the dereferences of the three optionals below valid.
  if (!given.offset.has_value() || !given.size.has_value() || !given.padding.has_value()) {
    return LoggedError(absl::StatusCode::kInvalidArgument,
                       "The buffer attribute must provide the offset, size and padding.");
  }
  return buffer_registry_->RegisterBufferSlice(handle, buffer_pool, *given.offset, *given.size,
                                               *given.padding);
}

TfLiteStatus TarponDelegateAsyncKernel::UnregisterBuffer(TfLiteOpaqueContext* context,
                                                         TfLiteBufferHandle handle) {
  return ToTfLiteStatus(buffer_registry_->UnregisterBuffer(handle), Unwrap(context));
}

// The direction is ignored, so inputs and outputs get the same answer. The list is static, so the
// returned reference stays valid after the kernel is gone.
const std::vector<const char*>& TarponDelegateAsyncKernel::SupportedBufferTypes(
    TfLiteIoType) const {
  static const std::vector<const char*> types = {
      ::tflite::delegates::utils::kBufferTypeAHardwareBufferBlob};
  return types;
}

const std::vector<const char*>& TarponDelegateAsyncKernel::SupportedSynchronizations(
    TfLiteIoType) const {
  // Without a synchronization object the caller learns of completion through Wait. With a fence
  // descriptor, an input's fence delays the request and an output's fence signals that it has run.
  static const std::vector<const char*> types = {kTfLiteSyncTypeNoSyncObj,
                                                 ::tflite::delegates::utils::kSyncTypeSyncFenceFd};
  return types;
}

// Answers whether the kernel can work with what the user asks for on a tensor. The type of the
// user's map selects buffer or synchronization handling, and the other maps must be of that same
// type. On true, merged holds the agreed attributes; on false, conflict, which may be null, can
// name a value that would be accepted.
bool TarponDelegateAsyncKernel::ReconcileRestrictions(
    const TfLiteOpaqueContext* context, const TfLiteOpaqueNode*, int tensor_index,
    const TfLiteAttributeMap* user_provided_attributes, TfLiteAttributeMap* merged,
    TfLiteAttributeMap* conflict) const {
  VLOG(3) << "TarponDelegateAsyncKernel::ReconcileRestrictions";
  CHECK(context != nullptr) << "opaque_context != nullptr";
  CHECK(user_provided_attributes != nullptr) << "user_provided_attributes != nullptr";
  CHECK(merged != nullptr) << "merged != nullptr";
  const auto mismatched = [](const char* which) {
    LOG(ERROR) << "'" << which
               << "' have a different attribute map type than 'user_provided_attributes'";
    return false;
  };
  if (TfLiteAttributeMapIsBufferAttributeMap(user_provided_attributes)) {
    if (!TfLiteAttributeMapIsBufferAttributeMap(merged)) return mismatched("merged");
    if (conflict != nullptr && !TfLiteAttributeMapIsBufferAttributeMap(conflict))
      return mismatched("conflict");
    BufferAttributes merged_attrs;
    BufferAttributes conflict_attrs;
    const bool met = ReconcileBuffer(*Unwrap(context), tensor_index,
                                     ReadBufferAttributes(user_provided_attributes), merged_attrs,
                                     conflict_attrs);
    // Written even when the request was not met, so merged can then hold the attributes that were
    // settled before the conflicting one.
    WriteBufferAttributes(merged_attrs, merged);
    if (conflict != nullptr) WriteBufferAttributes(conflict_attrs, conflict);
    return met;
  }
  if (!TfLiteAttributeMapIsSyncAttributeMap(user_provided_attributes)) {
    LOG(ERROR) << "unknown type of user_provided_attributes";
    return false;
  }
  if (!TfLiteAttributeMapIsSyncAttributeMap(merged)) return mismatched("merged");
  if (conflict != nullptr && !TfLiteAttributeMapIsSyncAttributeMap(conflict))
    return mismatched("conflict");
  // A user who names no synchronization type is taken to want none, which matches the default that
  // PrepareInternal gives to tensors without attributes.
  const SyncType wanted = ReadSyncType(user_provided_attributes).value_or(SyncType::kNoSyncObj);
  if (wanted == SyncType::kUnknown) {
    // Offers the absence of a synchronization object as the alternative to an unknown type.
    if (conflict != nullptr) WriteSyncType(SyncType::kNoSyncObj, conflict);
    return false;
  }
  WriteSyncType(wanted, merged);
  return true;
}

// Settles type, alignment, padding and size in that order and stops at the first that cannot be
// met, so at most one conflict is reported. Attributes the user left out place no demand of their
// own.
bool TarponDelegateAsyncKernel::ReconcileBuffer(const TfLiteContext& context, int tensor_index,
                                                const BufferAttributes& user,
                                                BufferAttributes& merged,
                                                BufferAttributes& conflict) const {
  const size_t device_alignment = corvax_device_->GetBufferAlignment();
  if (user.buffer_type.has_value() && *user.buffer_type != BufferType::kAHardwareBufferBlob) {
    conflict.buffer_type = BufferType::kAHardwareBufferBlob;
    return false;
  }
  merged.buffer_type = BufferType::kAHardwareBufferBlob;
  // One is the weakest power of two, so an absent alignment passes the check and the maximum below
  // yields the device's value.
  const size_t alignment = user.alignment.value_or(1);
  if (!IsPowerOfTwo(alignment)) {
    conflict.alignment = device_alignment;
    return false;
  }
  // Of two powers of two the larger is a multiple of the smaller, so the maximum satisfies both
  // sides. A user's 64 with a device's 4096 gives 4096.
  merged.alignment = std::max(alignment, device_alignment);
  const size_t padding = user.padding.value_or(1);
  // A padding past 32 bits cannot be rounded to: it is answered as unmet.
  if (!IsPowerOfTwo(padding) || padding > kLargestPadding) {
    conflict.padding = device_alignment;
    return false;
  }
  merged.padding = std::max(padding, device_alignment);
  const size_t bytes = context.tensors[tensor_index].bytes;
  // The size covers the tensor rounded up to the agreed padding, or the user's size if that is
  // larger. A tensor of 5000 bytes with padding 4096 needs 8192, so a user's 6000 is raised to
  // 8192 and a user's 16384 is kept.
  merged.size = std::max<size_t>(user.size.value_or(0), RoundUp(bytes, *merged.padding));
  return true;
}

TfLiteStatus TarponDelegateAsyncKernel::SetAttributes(TfLiteOpaqueContext* context,
                                                      TfLiteOpaqueNode*, int tensor_index,
                                                      const TfLiteAttributeMap* attrs) {
  VLOG(3) << "TarponDelegateAsyncKernel::SetAttributes";
  return ToTfLiteStatus(SetAttributesInternal(tensor_index, attrs), Unwrap(context));
}

// Accepts synchronization attributes only; a buffer attribute map is refused. The choice is
// recorded by tensor index, and PrepareInternal later turns it into lists ordered by node
// position.
absl::Status TarponDelegateAsyncKernel::SetAttributesInternal(int tensor_index,
                                                              const TfLiteAttributeMap* attrs) {
  if (!TfLiteAttributeMapIsSyncAttributeMap(attrs)) {
    return LoggedError(absl::StatusCode::kInvalidArgument,
                       "calling SetAttributes with an invalid attribute map type");
  }
  const std::optional<SyncType> type = ReadSyncType(attrs);
  if (!type.has_value()) {
    return LoggedError(absl::StatusCode::kInvalidArgument,
                       "calling SetAttributes with sync object type name unspecified");
  }
  if (*type == SyncType::kUnknown) {
    return LoggedError(absl::StatusCode::kInvalidArgument,
                       "calling SetAttributes with unknown sync object type name.");
  }
  const absl::MutexLock lock(&mutex_);
  // PrepareInternal has already copied the choices into the per-position lists, so a later change
  // would have no effect on evaluation. It is refused rather than silently ignored.
  if (prepared_) {
    return LoggedError(absl::StatusCode::kInvalidArgument,
                       "SetAttributes must be called before Prepare");
  }
  // Setting the same tensor again before Prepare replaces the earlier choice.
  sync_types_[tensor_index] = *type;
  return absl::OkStatus();
}

TfLiteStatus TarponDelegateAsyncKernel::Prepare(TfLiteOpaqueContext* context,
                                                TfLiteOpaqueNode* node) {
  VLOG(3) << "TarponDelegateAsyncKernel::Prepare";
  return ToTfLiteStatus(PrepareInternal(Unwrap(context), Unwrap(node)), Unwrap(context));
}

absl::Status TarponDelegateAsyncKernel::PrepareInternal(TfLiteContext* context, TfLiteNode* node) {
  const absl::MutexLock lock(&mutex_);
  // Must be set before PrepareBindings, because GetDynamicInputBuffers reads the tensors through
  // context_.
  context_ = context;
  VORA_RETURN_IF_ERROR(PrepareBindings(context, *node));
  // Lays the choices out by position in the node's tensor list. For inputs {7, 3} with a fence
  // recorded for tensor 3, the list becomes no object, then fence. Tensors without a recorded
  // choice keep kNoSyncObj.
  const auto fill = [this](const TfLiteIntArray& tensors, std::vector<SyncType>& types) {
    types.resize(tensors.size, SyncType::kNoSyncObj);
    for (int i = 0; i < tensors.size; ++i) {
      const auto found = sync_types_.find(tensors.data[i]);
      if (found == sync_types_.end()) continue;
      // SetAttributesInternal refuses unknown types, so one found here would mean that the
      // kernel's own state is broken.
      CHECK(found->second != SyncType::kUnknown) << "it->second != SyncType::kUnknown";
      types[i] = found->second;
    }
  };
  fill(*node->inputs, input_sync_types_);
  fill(*node->outputs, output_sync_types_);
  // Set last, so a failed preparation still allows SetAttributes and still refuses Eval.
  prepared_ = true;
  return absl::OkStatus();
}

absl::StatusOr<std::vector<std::shared_ptr<api2_stable::Buffer>>>
TarponDelegateAsyncKernel::GetDynamicInputBuffers() {
  // Called from PrepareBindings, under mutex_.
  const api2_stable::CorvaxRuntimeTable& runtime = CorvaxRuntime();
  // There is one slot for each graph input, and those of inputs that are not dynamic stay null.
  // This keeps the positions equal to the graph's input numbers.
  std::vector<std::shared_ptr<api2_stable::Buffer>> buffers(
      runtime.TarponApi2_Graph_NumInputTensors(graph_.handle));
  for (int i = 0; i < runtime.TarponApi2_Graph_NumInputTensors(graph_.handle); ++i) {
    const TarponApi2_TensorInfo* info = runtime.TarponApi2_Graph_GetInputTensor(graph_.handle, i);
    if (info == nullptr) {
      return LoggedError(absl::StatusCode::kInternal,
                         absl::StrFormat("The graph has no input %d.", i));
    }
    if (!runtime.TarponApi2_TensorInfo_IsDynamic(info)) continue;
    // Takes the handle from the interpreter's tensor, since no execution task exists at this
    // stage. The graph's input number is first mapped to a tensor index through input_tensors_.
    const TfLiteBufferHandle handle =
        context_->tensors[input_tensors_[static_cast<size_t>(i)]].buffer_handle;
    VORA_ASSIGN_OR_RETURN(buffers[static_cast<size_t>(i)], buffer_registry_->GetBuffer(handle));
  }
  return buffers;
}

// The record is stored in the task under this kernel's own key. It is null before the task's first
// evaluation and again after Finish.
TaskResources* TarponDelegateAsyncKernel::ResourcesOf(TfLiteExecutionTask* task) {
  return static_cast<TaskResources*>(TfLiteExecutionTaskGetDelegateExecutionData(task, kernel()));
}

TfLiteStatus TarponDelegateAsyncKernel::Eval(TfLiteOpaqueContext* context, TfLiteOpaqueNode* node,
                                             TfLiteExecutionTask* task) {
  VLOG(3) << "TarponDelegateAsyncKernel::Eval";
  return ToTfLiteStatus(EvalInternal(Unwrap(context), Unwrap(node), task), Unwrap(context));
}

// Holds mutex_ from the checks through submission, so evaluations on the same kernel are submitted
// one after another. They still run asynchronously, as the lock is not held for their execution.
absl::Status TarponDelegateAsyncKernel::EvalInternal(TfLiteContext* context, TfLiteNode* node,
                                                     TfLiteExecutionTask* task) {
  const absl::MutexLock lock(&mutex_);
  // The tensor bindings and the per-position synchronization lists that a request is built from
  // are filled in by Prepare.
  if (!prepared_)
    return LoggedError(absl::StatusCode::kInvalidArgument, "Eval must be called after Prepare.");
  if (delegate_data_ != nullptr && !delegate_data_->model_token_.empty()) {
    LOG(INFO) << "TarponDelegateAsyncKernel invoking " << delegate_data_->model_token_;
  } else {
    LOG(INFO) << "TarponDelegateKernel invoking an unknown model.";
  }
  TaskResources* resources = ResourcesOf(task);
  // The first evaluation of a task makes its record, and later ones reuse it. The kernel's set
  // keeps track of it too, so the destructor can free the record of a task that was never
  // finished.
  if (resources == nullptr) {
    resources = new TaskResources;
    task_resources_.insert(resources);
    TfLiteExecutionTaskSetDelegateExecutionData(task, kernel(), resources);
  }
  // Its request may still be writing: the caller must wait for it first.
  if (resources->in_flight) {
    return LoggedError(absl::StatusCode::kFailedPrecondition,
                       "The task is still in flight: wait for it before evaluating it again.");
  }
  VORA_ASSIGN_OR_RETURN(resources->request, CreateInferenceRequest(context, node, task));
  return SubmitAndHandOut(node, task, *resources);
}

// Marks the task as in flight only once the request has been submitted and the fences have been
// handed out. After a failure the flag stays false, so Wait has nothing to block on and the task
// can be evaluated again.
absl::Status TarponDelegateAsyncKernel::SubmitAndHandOut(TfLiteNode* node,
                                                         TfLiteExecutionTask* task,
                                                         TaskResources& resources) {
  const api2_stable::CorvaxRuntimeTable& runtime = CorvaxRuntime();
  TarponApi2_Fence* submitted = nullptr;
  VORA_RETURN_IF_ERROR(ConvertStatus(runtime.TarponApi2_VirtualDevice_SubmitFenced(
      corvax_device_->virtual_device()->get(), resources.request->get(), &submitted)));
  // Held at once, so the submitted fence is freed on the failure path as well.
  const Fence fence = HoldFence(submitted);
  if (absl::Status handed = HandOutFences(node, task, fence); !handed.ok()) {
    // A submitted request that the caller cannot wait for is waited for here, so that nothing runs
    // unaccounted for.
    const absl::Status waited =
        ConvertStatus(runtime.TarponApi2_Request_Wait(resources.request->get()));
    if (!waited.ok()) LOG(ERROR) << "An abandoned request failed: " << waited;
    return handed;
  }
  resources.fence = fence;
  // Set after the fence is stored, with release ordering, because FinishInternal reads the flag
  // without holding mutex_.
  resources.in_flight.store(true, std::memory_order_release);
  return absl::OkStatus();
}

// Works in two passes: first duplicate a descriptor for each output that wants one, then store
// them in the synchronization objects. If a duplication fails midway, those already made are
// closed and no object has been touched.
absl::Status TarponDelegateAsyncKernel::HandOutFences(TfLiteNode* node, TfLiteExecutionTask* task,
                                                      const Fence& fence) {
  const api2_stable::CorvaxRuntimeTable& runtime = CorvaxRuntime();
  std::vector<TfLiteSynchronization*> output_syncs;
  std::vector<int> output_fds;
  for (int i = 0; i < node->outputs->size; ++i) {
    // The list is indexed by the output's position in the node, while the task is asked by tensor
    // index.
    if (output_sync_types_[static_cast<size_t>(i)] == SyncType::kNoSyncObj) continue;
    TfLiteSynchronization* sync = TfLiteExecutionTaskGetSyncByIndex(task, node->outputs->data[i]);
    if (sync == nullptr) continue;
    int fd = -1;
    if (absl::Status duplicated =
            ConvertStatus(runtime.TarponApi2_Fence_GetDupFd(fence.get(), &fd));
        !duplicated.ok()) {
      for (const int made : output_fds) close(made);
      return util::AddSourceLocation(std::move(duplicated));
    }
    output_syncs.push_back(sync);
    output_fds.push_back(fd);
  }
  CHECK(output_syncs.size() == output_fds.size())
      << "output_sync_wrappers.size() == duped_output_fences.size()";
  // The descriptor is passed as a heap-allocated int that the kernel keeps no pointer to, so both
  // the int and the descriptor go with the synchronization object. Each output has its own
  // duplicate and can close it independently.
  for (size_t i = 0; i < output_syncs.size(); ++i)
    TfLiteSynchronizationSetPtr(output_syncs[i], new int(output_fds[i]));
  // The watch serves only the wakelock bookkeeping, so without a manager there is nothing to
  // observe.
  if (timed_wakelock_manager_ == nullptr) return absl::OkStatus();
  return WatchOutputFence(fence);
}

// Announces the submission to the wakelock manager and arranges for the matching completion.
// Exactly one side sends it: the callback once the fence signals, or unwind if the watch cannot be
// set up.
absl::Status TarponDelegateAsyncKernel::WatchOutputFence(const Fence& fence) {
  const api2_stable::CorvaxRuntimeTable& runtime = CorvaxRuntime();
  VORA_RETURN_IF_ERROR(ConvertStatus(
      runtime.TarponApi2_TimedWakeLockManager_NotifySubmission(timed_wakelock_manager_->get())));
  // Takes back the announced submission. Without it the manager would go on counting a request
  // that no callback will ever report as complete.
  const auto unwind = [this](absl::Status failure) {
    const absl::Status notified =
        ConvertStatus(CorvaxRuntime().TarponApi2_TimedWakeLockManager_NotifyCompletion(
            timed_wakelock_manager_->get()));
    CHECK(notified.ok()) << "timed_wakelock_manager_->NotifyCompletion() is OK " << notified;
    return util::AddSourceLocation(std::move(failure));
  };
  // The watch gets a duplicate of its own, because the callback closes it when the watch ends,
  // independently of the fence and of the outputs' descriptors.
  int fd = -1;
  if (absl::Status duplicated = ConvertStatus(runtime.TarponApi2_Fence_GetDupFd(fence.get(), &fd));
      !duplicated.ok()) {
    return unwind(std::move(duplicated));
  }
  // A callback argument is a plain pointer, so the shared reference is put on the heap. The
  // callback deletes it when the watch ends.
  auto* user_data = new std::shared_ptr<CompletionNotices>(notices_);
  {
    // Counted before the watch starts, because the callback may run on the other thread before the
    // call below returns. Counting afterwards could let the callback lower the count first.
    const absl::MutexLock lock(&notices_->mutex);
    ++notices_->pending;
  }
  uint64_t id = 0;
  if (absl::Status watched = ConvertStatus(runtime.TarponApi2_EventManager_MonitorFdStateChange(
          corvax_device_->event_manager(), fd, kTarponApi2_WatchSignalled, OnOutputFenceStateChange,
          user_data, &id));
      !watched.ok()) {
    // The watch did not start, so the reference, the count and the descriptor that the callback
    // would have released are released here.
    delete user_data;
    {
      const absl::MutexLock lock(&notices_->mutex);
      --notices_->pending;
    }
    close(fd);
    return unwind(std::move(watched));
  }
  // The completion notice is the watch's from now on.
  return absl::OkStatus();
}

// Builds a complete request without submitting it: priority, buffers, power states, then the
// fences it must wait for. Buffers follow the graph's numbering through input_tensors_ and
// output_tensors_, while fences follow the node's own tensor lists.
absl::StatusOr<std::shared_ptr<api2_stable::InferenceRequest>>
TarponDelegateAsyncKernel::CreateInferenceRequest(TfLiteContext* context, TfLiteNode* node,
                                                  TfLiteExecutionTask* task) {
  VLOG(3) << "TarponDelegateAsyncKernel::CreateInferenceRequest";
  const api2_stable::CorvaxRuntimeTable& runtime = CorvaxRuntime();
  TarponApi2_VirtualDevice* device = corvax_device_->virtual_device()->get();
  TarponApi2_Request* made = nullptr;
  VORA_RETURN_IF_ERROR(ConvertStatus(
      runtime.TarponApi2_VirtualDevice_CreateInferenceRequest(device, graph_.handle, &made)));
  // The wrapper holds the request from here on, so the early returns below do not leak it. The raw
  // pointer stays usable for as long as the wrapper lives.
  auto request = std::make_shared<api2_stable::InferenceRequest>(made);
  if (priority_ != kDefaultPriority) {
    VORA_RETURN_IF_ERROR(
        ConvertStatus(runtime.TarponApi2_InferenceRequest_SetPriority(made, priority_)));
  }
  // Each graph input and output takes the buffer of the tensor bound to it, which need not be the
  // node's tensor at the same position.
  for (size_t i = 0; i < input_tensors_.size(); ++i) {
    const int tensor_index = input_tensors_[i];
    const TfLiteTensor& tensor = context->tensors[tensor_index];
    VORA_ASSIGN_OR_RETURN(const std::shared_ptr<api2_stable::Buffer> buffer,
                          GetTaskTensorBuffer(tensor, tensor_index, task));
    // Writes the processor's cached data back to memory, so that the device reads the current
    // input and not older contents.
    VORA_RETURN_IF_ERROR(ConvertStatus(runtime.TarponApi2_Buffer_FlushCache(buffer->get())));
    const TarponApi2_TensorInfo* info =
        runtime.TarponApi2_Graph_GetInputTensor(graph_.handle, static_cast<int>(i));
    if (info == nullptr) {
      return LoggedError(absl::StatusCode::kInternal,
                         absl::StrFormat("The graph has no input %d.", i));
    }
    if (!runtime.TarponApi2_TensorInfo_IsDynamic(info)) {
      VORA_RETURN_IF_ERROR(ConvertStatus(
          runtime.TarponApi2_InferenceRequest_AddInput(made, static_cast<int>(i), buffer->get())));
    } else {
      // A dynamic input has no fixed shape in the graph, so the tensor's current dimensions go
      // along with the buffer. A tensor of shape {1, 128} passes those two values and a count of
      // 2.
      const std::vector<int32_t> dims(tensor.dims->data, tensor.dims->data + tensor.dims->size);
      VORA_RETURN_IF_ERROR(ConvertStatus(runtime.TarponApi2_InferenceRequest_AddInput2(
          made, static_cast<int>(i), dims.data(), static_cast<int32_t>(dims.size()),
          buffer->get())));
    }
  }
  for (size_t i = 0; i < output_tensors_.size(); ++i) {
    const int tensor_index = output_tensors_[i];
    VORA_ASSIGN_OR_RETURN(const std::shared_ptr<api2_stable::Buffer> buffer,
                          GetTaskTensorBuffer(context->tensors[tensor_index], tensor_index, task));
    // Drops cached lines of the output, so that the processor does not later read old contents in
    // place of what the device wrote.
    VORA_RETURN_IF_ERROR(ConvertStatus(runtime.TarponApi2_Buffer_InvalidateCache(buffer->get())));
    VORA_RETURN_IF_ERROR(ConvertStatus(
        runtime.TarponApi2_InferenceRequest_AddOutput(made, static_cast<int>(i), buffer->get())));
  }
  // Zero means that no power state was chosen, and the request is left as the runtime created it.
  // The memory power state below works the same way.
  if (power_state_ != 0) {
    VORA_RETURN_IF_ERROR(
        ConvertStatus(runtime.TarponApi2_InferenceRequest_SetPowerState(made, power_state_)));
  }
  if (memory_power_state_ != 0) {
    VORA_RETURN_IF_ERROR(ConvertStatus(
        runtime.TarponApi2_InferenceRequest_SetMemoryPowerState(made, memory_power_state_)));
  }
  // A set, because several inputs may carry the same descriptor and one dependency on it is
  // enough. Inputs with descriptors 5, 5 and -1 lead to a single dependency, on 5.
  absl::flat_hash_set<int> input_fences;
  for (int i = 0; i < node->inputs->size; ++i) {
    if (input_sync_types_[static_cast<size_t>(i)] == SyncType::kNoSyncObj) continue;
    const TfLiteSynchronization* sync =
        TfLiteExecutionTaskGetSyncByIndex(task, node->inputs->data[i]);
    if (sync == nullptr) continue;
    const auto* fd = static_cast<const int*>(TfLiteSynchronizationGetPtr(sync));
    // A missing pointer or a descriptor of -1 means that the input is ready, so it adds no
    // dependency.
    if (fd != nullptr && *fd != -1) input_fences.insert(*fd);
  }
  for (const int fd : input_fences) {
    TarponApi2_Fence* imported = nullptr;
    VORA_RETURN_IF_ERROR(
        ConvertStatus(runtime.TarponApi2_VirtualDevice_ImportFence(device, fd, &imported)));
    // The imported fence is held just for this iteration and is freed at its end, also when
    // setting the dependency fails.
    const Fence fence = HoldFence(imported);
    VORA_RETURN_IF_ERROR(
        ConvertStatus(runtime.TarponApi2_Request_SetDependency_Fence(made, fence.get())));
  }
  return request;
}

// Looks up the buffer that the task, not the interpreter's tensor, assigns to this tensor index.
// Two tasks of one kernel can therefore run on different buffers.
absl::StatusOr<std::shared_ptr<api2_stable::Buffer>> TarponDelegateAsyncKernel::GetTaskTensorBuffer(
    const TfLiteTensor& tensor, int tensor_index, TfLiteExecutionTask* task) {
  const TfLiteBufferHandle handle = TfLiteExecutionTaskGetBufferByIndex(task, tensor_index);
  if (handle == kTfLiteNullBufferHandle) {
    return LoggedError(
        absl::StatusCode::kInvalidArgument,
        absl::StrFormat("Invalid buffer handle passed for task at tensor index=%d.", tensor_index));
  }
  VORA_ASSIGN_OR_RETURN(std::shared_ptr<api2_stable::Buffer> buffer,
                        buffer_registry_->GetBuffer(handle));
  // A buffer larger than the tensor is accepted, as padding makes it so. A smaller one would let
  // the device go past its end: for a tensor of 4096 bytes, a buffer of 4000 is refused.
  if (CorvaxRuntime().TarponApi2_Buffer_SizeBytes(buffer->get()) < tensor.bytes) {
    return LoggedError(absl::StatusCode::kInvalidArgument,
                       "The designated buffer size is smaller than the tensor size.");
  }
  return buffer;
}

TfLiteStatus TarponDelegateAsyncKernel::Wait(TfLiteOpaqueContext* context,
                                             TfLiteExecutionTask* task) {
  VLOG(3) << "TarponDelegateAsyncKernel::Wait";
  return ToTfLiteStatus(WaitInternal(task), Unwrap(context));
}

// Blocks until the task's request has run, then releases its request and fence while keeping the
// record, so the task can be evaluated again. Waiting on a task that is not in flight succeeds at
// once.
absl::Status TarponDelegateAsyncKernel::WaitInternal(TfLiteExecutionTask* task) {
  VLOG(3) << "TarponDelegateAsyncKernel::WaitInternal";
  std::shared_ptr<api2_stable::InferenceRequest> request;
  TaskResources* resources = nullptr;
  {
    const absl::MutexLock lock(&mutex_);
    resources = ResourcesOf(task);
    // A task whose evaluation was refused before it got a record has nothing to wait for.
    if (resources == nullptr) return absl::OkStatus();
    // Reached when the last evaluation failed or was already waited for. What is left of it is
    // released, so repeating the wait does no harm.
    if (!resources->in_flight) {
      resources->fence.reset();
      resources->request.reset();
      return absl::OkStatus();
    }
    // The local reference keeps the request alive after mutex_ is released. The wait itself runs
    // without the lock, so other tasks of this kernel can be evaluated meanwhile.
    request = resources->request;
    CHECK(request != nullptr) << "inference_request != nullptr";
  }
  // The request has run once the wait returns, whether or not it succeeded: a failed run is
  // reported once and the task is done with it.
  const absl::Status waited =
      ConvertStatus(CorvaxRuntime().TarponApi2_Request_Wait(request->get()));
  // Taken again because the record is shared state. Clearing in_flight is what allows EvalInternal
  // to accept the task once more.
  const absl::MutexLock lock(&mutex_);
  resources->fence.reset();
  resources->request.reset();
  resources->in_flight = false;
  return util::AddSourceLocation(waited);
}

TfLiteStatus TarponDelegateAsyncKernel::Finish(TfLiteOpaqueContext* context,
                                               TfLiteExecutionTask* task) {
  VLOG(3) << "TarponDelegateAsyncKernel::Finish";
  return ToTfLiteStatus(FinishInternal(task), Unwrap(context));
}

// Ends the kernel's involvement with a task: waits if its request is still running, then frees its
// record. A task without a record, whether never evaluated or already finished, succeeds with
// nothing to do.
absl::Status TarponDelegateAsyncKernel::FinishInternal(TfLiteExecutionTask* task) {
  VLOG(3) << "TarponDelegateAsyncKernel::FinishInternal";
  TaskResources* resources = nullptr;
  {
    // Released before the wait below, because WaitInternal locks mutex_ itself and absl::Mutex is
    // not reentrant.
    const absl::MutexLock lock(&mutex_);
    resources = ResourcesOf(task);
  }
  if (resources == nullptr) return absl::OkStatus();
  if (resources->in_flight) VORA_RETURN_IF_ERROR(WaitInternal(task));
  const absl::MutexLock lock(&mutex_);
  // Removed from the set before it is deleted, so that the destructor does not delete the record a
  // second time.
  task_resources_.erase(resources);
  delete resources;
  // Clears the task's pointer to the deleted record, so a later Wait or Finish finds null and a
  // later Eval makes a new record.
  TfLiteExecutionTaskSetDelegateExecutionData(task, kernel(), nullptr);
  return absl::OkStatus();
}

}  // namespace platforms::tarpon::tflite
