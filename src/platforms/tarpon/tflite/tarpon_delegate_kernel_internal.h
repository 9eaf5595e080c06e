// What both accelerator kernels share: the device, the executable of the partition, the graph
// registered from it, and what every inference request carries. A kernel lives on the thread that
// applies and invokes the delegate.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/statusor.h"
#include "platforms/tarpon/api2_stable/owners.h"
#include "platforms/tarpon/tflite/chip_executable.h"
#include "platforms/tarpon/tflite/corvax_device.h"
#include "platforms/tarpon/tflite/delegate_data.h"
#include "platforms/tarpon/tflite/delegate_op_data.h"
#include "tensorflow/lite/core/c/common.h"

namespace platforms::tarpon::tflite {

class TarponDelegateKernelInternal {
 public:
  virtual ~TarponDelegateKernelInternal() = default;
  TarponDelegateKernelInternal(const TarponDelegateKernelInternal&) = delete;
  TarponDelegateKernelInternal& operator=(const TarponDelegateKernelInternal&) = delete;

  // The executables that a precompiled node carries; the kernel keeps the list.
  virtual absl::StatusOr<const std::vector<ChipExecutable>*> GetExecutables(
      const TfLiteNode& node) = 0;
  // One entry per graph input: the buffer behind an input of dynamic shape, null for the others.
  virtual absl::StatusOr<std::vector<std::shared_ptr<api2_stable::Buffer>>>
  GetDynamicInputBuffers() = 0;

  // Prepares the partition's executable: the node's own for a precompiled kernel, else compiled
  // through the compile service. Once.
  absl::Status InitInternal(TfLiteContext* context, const TfLiteDelegateParams* params);

  // Registers the graph once, and binds each of its inputs and outputs to an interpreter tensor: by
  // name, else in the node's order; an output named after a variable with "_variable_output" writes
  // that variable in place. With inputs of dynamic shape, also asks the device for the shapes of
  // the outputs and resizes them.
  absl::Status PrepareBindings(TfLiteContext* context, const TfLiteNode& node);
  // The shape that the device reports for `output` of the request.
  absl::StatusOr<std::vector<int>> GetOutputShape(const api2_stable::InferenceRequest& request,
                                                  int output) const;
  absl::Status ResizeOutputTensors(TfLiteContext* context);

  const std::vector<int>& input_tensors() const { return input_tensors_; }
  const std::vector<int>& output_tensors() const { return output_tensors_; }
  const uint8_t* executable_data() const { return executable_data_; }
  uint64_t executable_size() const { return executable_size_; }
  int32_t chip() const { return chip_; }

 protected:
  // `delegate_data` is null for a precompiled kernel; it and the manager, which may be null,
  // outlive the kernel.
  TarponDelegateKernelInternal(std::shared_ptr<CorvaxDevice> corvax_device,
                               api2_stable::TimedWakeLockManager* timed_wakelock_manager,
                               int32_t power_state, int32_t memory_power_state, uint8_t priority,
                               GraphCompilerDelegateData* delegate_data,
                               int32_t register_graph_param);

  absl::Status InitPrecompiled(TfLiteContext* context, const TfLiteDelegateParams& params);
  absl::Status InitCompiled(TfLiteContext* context, const TfLiteDelegateParams& params);

  api2_stable::Graph graph_;
  const std::shared_ptr<CorvaxDevice> corvax_device_;
  GraphCompilerDelegateData* const delegate_data_;
  std::unique_ptr<std::vector<ChipExecutable>> custom_op_executables_;
  const uint8_t* executable_data_ = nullptr;
  uint64_t executable_size_ = 0;
  int32_t chip_ = kAnyChip;
  std::unique_ptr<DelegateOpData> delegate_op_data_;
  api2_stable::TimedWakeLockManager* const timed_wakelock_manager_;
  const int32_t register_graph_param_;
  const int32_t power_state_;
  const int32_t memory_power_state_;
  const uint8_t priority_;
  absl::flat_hash_map<int, std::vector<int>> resolved_output_shapes_;
  // Indices, not pointers: the interpreter moves its tensor array when a later node adds tensors.
  std::vector<int> input_tensors_;
  std::vector<int> output_tensors_;
};

// The executable of `executables` for the device: the only one, or the first for `device_chip` (the
// first of all when the chip is unknown).
absl::StatusOr<ChipExecutable> ChooseExecutable(const std::vector<ChipExecutable>& executables,
                                                int device_chip);

// The same, asking chip detection only when there is a choice.
absl::StatusOr<ChipExecutable> LoadExecutables(const std::vector<ChipExecutable>& executables);

// Names a compiled partition to the compile service: the model token, the partition's nodes, its
// inputs with their current shapes, and its outputs.
uint64_t GetCacheTokenFromTfLiteDelegateParams(const std::string& model_token,
                                               const TfLiteContext& context,
                                               const TfLiteDelegateParams& params);

}  // namespace platforms::tarpon::tflite
