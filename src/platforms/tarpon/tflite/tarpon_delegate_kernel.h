// The synchronous kernel of a delegated node: one inference request per invocation, waited for
// before it returns.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/statusor.h"
#include "platforms/tarpon/tflite/custom_op_data.h"
#include "platforms/tarpon/tflite/tarpon_delegate_kernel_internal.h"
#include "tensorflow/lite/core/c/common.h"

namespace platforms::tarpon::tflite {

// The accelerator buffer behind a tensor: one that the kernel allocated and copies through, or one
// that the delegate's user imported over the tensor's own memory.
struct TensorBuffer {
  bool allocated = false;
  std::shared_ptr<api2_stable::Buffer> buffer;
};

// What the wait for a submitted request needs.
struct InvocationResources {
  std::shared_ptr<api2_stable::InferenceRequest> request;
  std::vector<TensorBuffer> output_buffers;
};

class TarponDelegateKernel : public TarponDelegateKernelInternal {
 public:
  // `custom_op_version` is the form of the node's precompiled data: 1 or 2.
  TarponDelegateKernel(uint32_t custom_op_version, std::shared_ptr<CorvaxDevice> corvax_device,
                       api2_stable::TimedWakeLockManager* timed_wakelock_manager,
                       int32_t power_state, int32_t memory_power_state, int32_t model_ops_num,
                       uint8_t priority, GraphCompilerDelegateData* delegate_data,
                       int32_t register_graph_param);
  // Unregisters the graph.
  ~TarponDelegateKernel() override;

  TfLiteStatus Init(TfLiteContext* context, const TfLiteDelegateParams* params);
  TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node);
  TfLiteStatus Invoke(TfLiteContext* context);

  absl::Status PrepareInternal(TfLiteContext* context, TfLiteNode* node);
  absl::Status InvokeInternal();
  // Builds, binds and submits a request without waiting for it.
  absl::StatusOr<std::unique_ptr<InvocationResources>> InvokeAsyncInternal();
  // Waits for the request and copies the outputs that the kernel allocated into their tensors.
  absl::Status CompleteInvocation(std::unique_ptr<InvocationResources> resources);

  absl::StatusOr<const std::vector<ChipExecutable>*> GetExecutables(
      const TfLiteNode& node) override;
  absl::StatusOr<std::vector<std::shared_ptr<api2_stable::Buffer>>> GetDynamicInputBuffers()
      override;

 private:
  absl::StatusOr<TensorBuffer> GetBuffer(int tensor, const TarponApi2_TensorInfo* info);
  absl::StatusOr<TensorBuffer> AllocateBuffer(int tensor, const TarponApi2_TensorInfo* info);
  absl::Status CopyInputToBuffer(const TensorBuffer& buffer, const TfLiteTensor& tensor);
  absl::Status PrepareOutputBuffer(const TensorBuffer& buffer);
  absl::Status CopyOutputToTensor(const TensorBuffer& buffer, TfLiteTensor& tensor);

  const uint32_t custom_op_version_;
  std::unique_ptr<CustomOpData> custom_op_data_;
  // By tensor index: the interpreter may move its tensors between prepare and invoke.
  absl::flat_hash_map<int, TensorBuffer> allocated_buffers_;
  const int32_t model_ops_num_;
  TfLiteContext* context_ = nullptr;
  TfLiteNode* node_ = nullptr;
};

}  // namespace platforms::tarpon::tflite
