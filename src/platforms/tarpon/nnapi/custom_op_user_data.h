// Binds the tensors of a custom operator that runs one precompiled accelerator executable to the
// executable's layers: input tensor n feeds input layer n, output layer n fills output tensor n.
#pragma once

#include <cstddef>
#include <cstdint>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "platforms/tarpon/driver/executable_layers_info.h"
#include "tensorflow/lite/core/c/common.h"

namespace platforms::tarpon::nnapi {

// A node's state. The kernel's init allocates a derived object, which TensorFlow Lite keeps as
// the node's user data until CustomOpFree deletes it.
class CustomOpUserData {
 public:
  virtual ~CustomOpUserData();

  // The override when set, else the node's own inputs.
  const TfLiteIntArray* GetInputs(const TfLiteNode* node) const;

  // Found by CustomOpPrepare; 1 until then.
  int32_t batches = 1;
  // Not owned; set by the kernel before CustomOpPrepare.
  const driver::ExecutableLayersInfo* executable_layers_info = nullptr;
  // Owned, from malloc; null leaves the node's own inputs.
  TfLiteIntArray* inputs_override = nullptr;
};

TfLiteTensor* GetInputTensor(TfLiteContext* context, const TfLiteNode* node, int index);
TfLiteTensor* GetOutputTensor(TfLiteContext* context, const TfLiteNode* node, int index);

absl::StatusOr<int> TfLiteTypeSizeBytes(TfLiteType type);

// Whether a tensor of `type` can hold a layer of `data_type`. `output_layer` is null for inputs.
absl::Status CheckLayerDataType(TfLiteType type, int data_type,
                                const api::OutputLayerInformation* output_layer);

// Checks the node's tensors against the layers, finds the batch count from the inputs and resizes
// outputs to it. Failures are reported through the context.
TfLiteStatus CustomOpPrepare(TfLiteContext* context, TfLiteNode* node);

// Copies `count` bytes of an output layer into `tensor` from `offset`, narrowing to uint8 where
// the tensor is quantized and the layer is a vector of floats or int16. `source` holds the
// layer's bytes.
absl::Status CopyOutput(TfLiteTensor* tensor, size_t offset, size_t count,
                        const api::OutputLayerInformation& layer, const uint8_t* source);

void CustomOpFree(TfLiteContext* context, void* user_data);

}  // namespace platforms::tarpon::nnapi
