/*
 * Translates TensorFlow Lite operator codes, padding, shapes and tensor types into the forms a
 * model converter works with. The functions share no state and can be called in any order.
 * Unsupported input is handled in three ways: layer lookups end the process, padding returns an
 * error status, and the tensor type check returns false.
 */
#include "platforms/tarpon/tflite/converter_op_filter_util.h"

#include "absl/log/log.h"
#include "tensorflow/lite/builtin_ops.h"
#include "util/status.h"

namespace platforms::tarpon::tflite {

VectorLayerType GetVectorLayerType(int builtin_code) {
  switch (builtin_code) {
    case kTfLiteBuiltinAdd:
      return VectorLayerType::kAdd;
    case kTfLiteBuiltinMul:
      return VectorLayerType::kMul;
    case kTfLiteBuiltinSub:
      return VectorLayerType::kSub;
    case kTfLiteBuiltinMinimum:
      return VectorLayerType::kMinimum;
    case kTfLiteBuiltinMaximum:
      return VectorLayerType::kMaximum;
    default:
      // LOG(FATAL) does not return, so callers must filter out other operator codes first.
      LOG(FATAL) << "Vector layer type not supported! " << builtin_code;
  }
}

ReductionLayerType GetReductionLayerType(int builtin_code) {
  switch (builtin_code) {
    case kTfLiteBuiltinReduceMax:
      return ReductionLayerType::kReduceMax;
    case kTfLiteBuiltinSum:
      return ReductionLayerType::kSum;
    case kTfLiteBuiltinMean:
      return ReductionLayerType::kMean;
    case kTfLiteBuiltinReduceMin:
      return ReductionLayerType::kReduceMin;
    case kTfLiteBuiltinReduceAll:
      return ReductionLayerType::kReduceAll;
    case kTfLiteBuiltinReduceAny:
      return ReductionLayerType::kReduceAny;
    default:
      LOG(FATAL) << "Reduction layer type not supported! " << builtin_code;
  }
}

absl::StatusOr<model::PaddingType> GetPaddingType(TfLitePadding padding) {
  switch (padding) {
    case kTfLitePaddingSame:
      return model::PaddingType::kSame;
    case kTfLitePaddingValid:
      return model::PaddingType::kValid;
    default:
      return util::InvalidArgumentError(
          "Unsupported padding type (only SAME and VALID are supported)");
  }
}

// Replaces the vector's previous contents with a copy; array must not be null.
void FillIntVectorFromTfLiteIntArray(std::vector<int>* vector, const TfLiteIntArray* array) {
  vector->clear();
  vector->reserve(array->size);
  vector->assign(array->data, array->data + array->size);
}

bool IsSupportedTensorType(TfLiteType type) {
  constexpr uint32_t kSupported = 0x326DE;
  // Bit n of the mask answers for enum value n: the lowest hex digit, E, rejects 0 and accepts 1
  // to 3. The range test must come first, because shifting by a negative amount or by 32 or more
  // is undefined.
  return type >= 0 && type <= 17 && ((kSupported >> type) & 1) != 0;
}

// Multiplies the last dimension, rounded up to a multiple of 4, by at most two dimensions before
// it. Shape {2, 5, 6, 7} gives 8 * 6 * 5 = 240, ignoring the leading 2. A null or zero-rank shape
// counts as one element.
int32_t ElementEstimate(const TfLiteIntArray* shape) {
  if (shape == nullptr || shape->size == 0) return 1;
  const int last = shape->size - 1;
  // Counted modulo 2^32, as the accelerator's tools count, without overflowing on the way.
  uint64_t estimate = static_cast<uint64_t>((int64_t{shape->data[last]} + 3) / 4 * 4);
  for (int i = last - 1; i >= 0 && i >= last - 2; --i)
    estimate *= static_cast<uint64_t>(int64_t{shape->data[i]});
  return static_cast<int32_t>(static_cast<uint32_t>(estimate));
}

}  // namespace platforms::tarpon::tflite
