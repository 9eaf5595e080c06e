// What the delegate hands the kernels of its compile road, so that they compile their partitions
// without reaching back into the delegate. Made and used on the thread that applies the delegate.
#pragma once

#include <memory>
#include <string>

#include "absl/container/flat_hash_set.h"
#include "absl/status/statusor.h"
#include "platforms/tarpon/corvax_service/compiler_service_options.pb.h"
#include "platforms/tarpon/tflite/converter_op_filter.h"
#include "platforms/tarpon/tflite/converter_options.pb.h"
#include "platforms/tarpon/tflite/tarpon_delegate_options.h"
#include "platforms/tarpon/tflite/tflite_flatbuffer_compiler.h"
#include "tensorflow/lite/core/c/common.h"

namespace platforms::tarpon::tflite {

class DelegateDataBase {
 public:
  // `converter_op_filter` must outlive the data.
  explicit DelegateDataBase(ConverterOpFilter* converter_op_filter);
  virtual ~DelegateDataBase() = default;
  DelegateDataBase(const DelegateDataBase&) = delete;
  DelegateDataBase& operator=(const DelegateDataBase&) = delete;

  virtual const char* CustomOpName() const { return "corvax-custom-op"; }

  // The tensors of the delegated graph that carry data at run time.
  absl::flat_hash_set<int> graph_tensors_;
  ConverterOpFilter* const converter_op_filter_;
};

class GraphCompilerDelegateData : public DelegateDataBase {
 public:
  // `compiler_service_options` is the delegate's own message, which kernels and the compiler write:
  // it must outlive the data.
  GraphCompilerDelegateData(
      std::unique_ptr<ConverterOpFilter> filter,
      std::unique_ptr<TfliteFlatbufferCompilerInterface> compiler, std::string model_token,
      ::tarpon::corvax_service::CompilerServiceOptions* compiler_service_options);

  const char* CustomOpName() const override { return "corvax-custom-op-2"; }

  // The token that names the model, once known.
  std::string model_token_;
  ::tarpon::corvax_service::CompilerServiceOptions* const compiler_service_options_;
  const std::unique_ptr<ConverterOpFilter> owned_converter_op_filter_;
  const std::unique_ptr<TfliteFlatbufferCompilerInterface> compiler_;
};

// Also writes the system clock of the options' power state into their compile-service options,
// where it stays.
absl::StatusOr<std::unique_ptr<GraphCompilerDelegateData>> CreateGraphCompilerDelegateData(
    TarponDelegateOptions* options);

// The filter's configuration for the options' chip.
absl::StatusOr<ConverterOptions> CreateConverterOptions(const TarponDelegateOptions& options);
absl::StatusOr<int> GetMemorySizeBytes(int chip);

// Records the tensors that the plan's nodes read at run time (their non-constant inputs, unless
// some were recorded already) and write.
void CollectGraphTensors(const TfLiteIntArray* execution_plan, TfLiteContext* context,
                         DelegateDataBase* data);

// Rewrites every delegate node of the plan so that its inputs are its non-constant ones, the
// variables last, and their tensor indices ascend along the list: the tensor records are moved to
// the indices that the order needs, and every reference of the plan's nodes and of the subgraph's
// inputs, outputs and variables follows them.
TfLiteStatus RearrangeDelegateNodeInputs(TfLiteContext* context);

}  // namespace platforms::tarpon::tflite
