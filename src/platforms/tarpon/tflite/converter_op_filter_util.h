#pragma once

#include <cstdint>
#include <vector>

#include "absl/status/statusor.h"
#include "platforms/tarpon/model/padding.h"
#include "tensorflow/lite/core/c/builtin_op_data.h"
#include "tensorflow/lite/core/c/common.h"

namespace platforms::tarpon::tflite {

enum class VectorLayerType { kAdd = 1, kMul = 2, kSub = 3, kMinimum = 4, kMaximum = 5 };
enum class ReductionLayerType {
  kReduceMax = 1,
  kSum = 2,
  kMean = 3,
  kReduceMin = 4,
  kReduceAll = 5,
  kReduceAny = 6
};

// Defined for the element-wise and reduction operators only; any other code is a fatal error.
VectorLayerType GetVectorLayerType(int builtin_code);
ReductionLayerType GetReductionLayerType(int builtin_code);

// INVALID_ARGUMENT for a padding that is neither SAME nor VALID.
absl::StatusOr<model::PaddingType> GetPaddingType(TfLitePadding padding);

// Replaces the contents of `vector` with the elements of `array`.
void FillIntVectorFromTfLiteIntArray(std::vector<int>* vector, const TfLiteIntArray* array);

// Whether the accelerator can hold tensors of the type.
bool IsSupportedTensorType(TfLiteType type);

// A rough count of the elements that a shape occupies in the accelerator's memory: the last
// dimension rounded up to a multiple of 4, times at most the two dimensions before it.
int32_t ElementEstimate(const TfLiteIntArray* shape);

}  // namespace platforms::tarpon::tflite
