// The asynchronous kernel of a delegated node, served through TensorFlow Lite's asynchronous
// execution interface. Callers register hardware buffers under handles, choose per tensor whether
// a sync fence orders it, prepare the kernel and then evaluate tasks: an evaluation queues one
// inference request that waits for the input fences and returns at once with a fence for the
// outputs. Only Wait blocks.
//
// Every operation may come from any thread. Destruction waits until every submitted request has
// run and the wakelock manager has been told of its completion.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "platforms/tarpon/api2_stable/owners.h"
#include "platforms/tarpon/tflite/tarpon_delegate_async_utils.h"
#include "platforms/tarpon/tflite/tarpon_delegate_kernel_buffer_registry.h"
#include "platforms/tarpon/tflite/tarpon_delegate_kernel_internal.h"
#include "tensorflow/lite/async/backend_async_kernel_interface.h"

namespace platforms::tarpon::tflite {

using Fence = std::shared_ptr<TarponApi2_Fence>;

// What one evaluated task holds, kept as the task's execution data for this kernel.
struct TaskResources {
  std::shared_ptr<api2_stable::InferenceRequest> request;
  Fence fence;
  std::atomic<bool> in_flight{false};
};

// The output fence watches that the device's event manager has not ended yet: each may still tell
// the wakelock manager of a completion.
struct CompletionNotices {
  explicit CompletionNotices(api2_stable::TimedWakeLockManager* manager) : manager(manager) {}
  api2_stable::TimedWakeLockManager* const manager;
  absl::Mutex mutex;
  int pending ABSL_GUARDED_BY(mutex) = 0;
};

class TarponDelegateAsyncKernel : public ::tflite::delegates::BackendAsyncKernelInterface,
                                  public TarponDelegateKernelInternal {
 public:
  // As for TarponDelegateKernelInternal.
  TarponDelegateAsyncKernel(std::shared_ptr<CorvaxDevice> corvax_device,
                            api2_stable::TimedWakeLockManager* timed_wakelock_manager,
                            int32_t power_state, int32_t memory_power_state, uint8_t priority,
                            GraphCompilerDelegateData* delegate_data, int32_t register_graph_param);
  ~TarponDelegateAsyncKernel() override;

  TfLiteStatus Init(TfLiteContext* context, const TfLiteDelegateParams* params);

  TfLiteStatus RegisterBuffer(TfLiteOpaqueContext* context, TfLiteIoType io_type,
                              const TfLiteBackendBuffer* buffer, const TfLiteAttributeMap* attrs,
                              TfLiteBufferHandle handle) override;
  TfLiteStatus RegisterBufferSlice(TfLiteOpaqueContext* context, TfLiteBufferHandle buffer_pool,
                                   const TfLiteAttributeMap* attrs,
                                   TfLiteBufferHandle handle) override;
  TfLiteStatus UnregisterBuffer(TfLiteOpaqueContext* context, TfLiteBufferHandle handle) override;
  const std::vector<const char*>& SupportedBufferTypes(TfLiteIoType io_type) const override;
  const std::vector<const char*>& SupportedSynchronizations(TfLiteIoType io_type) const override;
  bool ReconcileRestrictions(const TfLiteOpaqueContext* context, const TfLiteOpaqueNode* node,
                             int tensor_index, const TfLiteAttributeMap* user_provided_attributes,
                             TfLiteAttributeMap* merged,
                             TfLiteAttributeMap* conflict) const override;
  TfLiteStatus SetAttributes(TfLiteOpaqueContext* context, TfLiteOpaqueNode* node, int tensor_index,
                             const TfLiteAttributeMap* attrs) override;
  TfLiteStatus Prepare(TfLiteOpaqueContext* context, TfLiteOpaqueNode* node) override;
  TfLiteStatus Eval(TfLiteOpaqueContext* context, TfLiteOpaqueNode* node,
                    TfLiteExecutionTask* task) override;
  TfLiteStatus Wait(TfLiteOpaqueContext* context, TfLiteExecutionTask* task) override;
  TfLiteStatus Finish(TfLiteOpaqueContext* context, TfLiteExecutionTask* task) override;

  absl::StatusOr<const std::vector<ChipExecutable>*> GetExecutables(
      const TfLiteNode& node) override;
  absl::StatusOr<std::vector<std::shared_ptr<api2_stable::Buffer>>> GetDynamicInputBuffers()
      override;

 private:
  absl::Status RegisterBufferInternal(TfLiteIoType io_type, const TfLiteBackendBuffer* buffer,
                                      const TfLiteAttributeMap* attrs, TfLiteBufferHandle handle);
  absl::Status RegisterBufferSliceInternal(TfLiteBufferHandle buffer_pool,
                                           const TfLiteAttributeMap* attrs,
                                           TfLiteBufferHandle handle);
  absl::Status SetAttributesInternal(int tensor_index, const TfLiteAttributeMap* attrs);
  bool ReconcileBuffer(const TfLiteContext& context, int tensor_index, const BufferAttributes& user,
                       BufferAttributes& merged, BufferAttributes& conflict) const;
  absl::Status PrepareInternal(TfLiteContext* context, TfLiteNode* node);
  absl::Status EvalInternal(TfLiteContext* context, TfLiteNode* node, TfLiteExecutionTask* task);
  absl::Status SubmitAndHandOut(TfLiteNode* node, TfLiteExecutionTask* task,
                                TaskResources& task_resources)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  absl::StatusOr<std::shared_ptr<api2_stable::InferenceRequest>> CreateInferenceRequest(
      TfLiteContext* context, TfLiteNode* node, TfLiteExecutionTask* task)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  absl::StatusOr<std::shared_ptr<api2_stable::Buffer>> GetTaskTensorBuffer(
      const TfLiteTensor& tensor, int tensor_index, TfLiteExecutionTask* task);
  // Gives each output's synchronisation object a descriptor of the fence, and has the event
  // manager tell the wakelock manager when it signals.
  absl::Status HandOutFences(TfLiteNode* node, TfLiteExecutionTask* task, const Fence& fence)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  absl::Status WatchOutputFence(const Fence& fence);
  absl::Status WaitInternal(TfLiteExecutionTask* task);
  absl::Status FinishInternal(TfLiteExecutionTask* task);
  TaskResources* ResourcesOf(TfLiteExecutionTask* task);

  absl::Mutex mutex_;
  absl::flat_hash_map<int, SyncType> sync_types_ ABSL_GUARDED_BY(mutex_);
  std::vector<SyncType> input_sync_types_ ABSL_GUARDED_BY(mutex_);
  std::vector<SyncType> output_sync_types_ ABSL_GUARDED_BY(mutex_);
  const std::unique_ptr<TarponDelegateKernelBufferRegistry> buffer_registry_;
  std::atomic<bool> prepared_{false};
  absl::flat_hash_set<TaskResources*> task_resources_ ABSL_GUARDED_BY(mutex_);
  TfLiteContext* context_ ABSL_GUARDED_BY(mutex_) = nullptr;
  // Shared with the event manager's callbacks, which may run after the kernel's last use of it.
  const std::shared_ptr<CompletionNotices> notices_;
};

}  // namespace platforms::tarpon::tflite
