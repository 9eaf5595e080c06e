// The accelerator delegate. Apply it to an interpreter with ModifyGraphWithDelegate; it hands the
// accelerator the nodes it can run, which are either precompiled accelerator operators or compiled
// through the compile service. It must outlive the interpreters it is applied to. Apply it from one
// thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_set.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "platforms/tarpon/api2_stable/owners.h"
#include "platforms/tarpon/tflite/converter_options.pb.h"
#include "platforms/tarpon/tflite/corvax_device.h"
#include "platforms/tarpon/tflite/delegate_data.h"
#include "platforms/tarpon/tflite/tarpon_delegate_kernel_internal.h"
#include "platforms/tarpon/tflite/tarpon_delegate_options.h"
#include "tensorflow/lite/core/c/common.h"

namespace platforms::tarpon::tflite {

class TarponDelegate : public TfLiteDelegate {
 public:
  static absl::StatusOr<std::unique_ptr<TarponDelegate>> Create(
      std::shared_ptr<CorvaxDevice> device, const TarponDelegateOptions& options);
  // Destroys the kernels before what they point to.
  virtual ~TarponDelegate();
  TarponDelegate(const TarponDelegate&) = delete;
  TarponDelegate& operator=(const TarponDelegate&) = delete;

  // Shared with whoever else uses the device.
  std::shared_ptr<CorvaxDevice> corvax_device() const { return corvax_device_; }

  // Buffer handles of caller memory, for the interpreter's tensors; see CorvaxDevice.
  absl::StatusOr<int> ImportBufferByHostAddress(void* address, uint64_t size);
  absl::Status FreeImportedBufferHandle(int handle);

  void AddDelegateKernel(std::unique_ptr<TarponDelegateKernelInternal> kernel);
  // The number of nodes that run per invocation once the delegate replaced its nodes; -1 before.
  int32_t model_ops_num() const;

 private:
  TarponDelegate(std::shared_ptr<CorvaxDevice> device,
                 std::unique_ptr<api2_stable::TimedWakeLockManager> timed_wakelock_manager,
                 const TarponDelegateOptions& options);

  static TfLiteStatus DoPrepare(TfLiteContext* context, TfLiteDelegate* delegate);
  TfLiteStatus PrepareSubgraph(TfLiteContext* context);
  TfLiteStatus PrepareControlflow(TfLiteContext* context);
  TfLiteStatus PreparePrecompiled(TfLiteContext* context, const std::vector<int>& nodes,
                                  int plan_size);
  TfLiteStatus PrepareCompiled(TfLiteContext* context, const TfLiteIntArray& plan);
  absl::Status UpdateModelOpsNum(int32_t ops_num, bool allow_multiple_subgraphs);
  absl::StatusOr<GraphCompilerDelegateData*> CreateDelegateData();

  static TfLiteRegistration GetTarponDelegateNodeRegistration();
  static void* InitKernel(TfLiteContext* context, const char* buffer, size_t length);
  static TfLiteStatus PrepareKernel(TfLiteContext* context, TfLiteNode* node);
  static TfLiteStatus InvokeKernel(TfLiteContext* context, TfLiteNode* node);
  // With use_async_api: the nodes run only through the asynchronous execution interface.
  static TfLiteRegistration GetTarponDelegateAsyncNodeRegistration();
  static void* InitAsyncKernel(TfLiteContext* context, const char* buffer, size_t length);
  static TfLiteStatus PrepareAsyncKernel(TfLiteContext* context, TfLiteNode* node);
  static TfLiteStatus InvokeAsyncKernel(TfLiteContext* context, TfLiteNode* node);
  TfLiteRegistration NodeRegistration() const;

  std::vector<std::unique_ptr<TarponDelegateKernelInternal>> kernels_
      ABSL_GUARDED_BY(kernels_mutex_);
  absl::Mutex kernels_mutex_;
  const std::shared_ptr<CorvaxDevice> corvax_device_;
  const std::unique_ptr<api2_stable::TimedWakeLockManager> timed_wakelock_manager_;
  int32_t model_ops_num_ ABSL_GUARDED_BY(model_ops_num_mutex_) = -1;
  mutable absl::Mutex model_ops_num_mutex_;
  TarponDelegateOptions options_;
  ConverterOptions converter_options_;
  std::unique_ptr<GraphCompilerDelegateData> delegate_data_;
  // Superseded delegate data, which kernels made with it still point to.
  std::vector<std::unique_ptr<GraphCompilerDelegateData>> retired_delegate_data_;
  uint32_t custom_op_version_ = 0;
  absl::flat_hash_set<TfLiteContext*> compatible_callees_;
  bool has_custom_ops_ = false;
};

absl::StatusOr<std::unique_ptr<TarponDelegate>> CreateTarponDelegate(
    const TarponDelegateOptions& options);
// With the defaults for the runtime's default device.
absl::StatusOr<std::unique_ptr<TarponDelegate>> CreateDefaultTarponDelegate();

}  // namespace platforms::tarpon::tflite
