/*
 * Checks a node's tensors against an executable's layers, derives the batch count and moves layer
 * bytes into output tensors. CustomOpPrepare runs Prepare and turns its status into a TensorFlow
 * Lite result; the inputs settle the count before the outputs are looked at, and the count is
 * stored in the user data at the end. CheckLayerDataType and CopyOutput have to agree on which
 * output layers may be narrowed to uint8, or a tensor accepted in prepare would be filled with
 * unconverted bytes. The executable's layers must be set in the user data before prepare.
 */
#include "platforms/tarpon/nnapi/custom_op_user_data.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "absl/log/check.h"
#include "absl/strings/match.h"
#include "base/stringprintf.h"
#include "util/status.h"
#include "util/status_macros.h"

namespace platforms::tarpon::nnapi {
namespace {

constexpr char kSourcePath[] = "platforms/tarpon/nnapi/custom_op_user_data.cc";
constexpr char kVariableOutputSuffix[] = "_variable_output";

// `first` and `second` are the texts to print, and `line` is the caller's line as the macro passes
// it.
absl::Status Mismatch(int line, const char* first, const char* second, int64_t a, int64_t b) {
  return util::InternalError(StringPrintf("%s:%d %s != %s (%d != %d)", kSourcePath, line, first,
                                          second, static_cast<int>(a), static_cast<int>(b)));
}

// Returns from the enclosing function, so it fits functions that return a status. Operands are
// evaluated once and compared as int64_t, which lets size_t and int be mixed. The do-while makes
// it one statement, as the unbraced if in Prepare needs.
#define VORA_CHECK_EQUAL(first, second, a, b)                                       \
  do {                                                                              \
    const int64_t vora_a = (a), vora_b = (b);                                       \
    if (vora_a != vora_b) return Mismatch(__LINE__, first, second, vora_a, vora_b); \
  } while (false)

// A vector of one element per row and column, which a quantized tensor may receive narrowed.
bool IsVector(const api::Layer& layer) { return layer.dim_0() == 1 && layer.dim_1() == 1; }

struct Expected {
  TfLiteType type;
  const char* name;
};

// The negated comparison catches NaN as well as negatives, so both give 0. The final cast drops
// the fraction: 254.9 becomes 254.
uint8_t ClampToByte(float value) {
  // Converting a float outside the byte's range, or NaN, is undefined: clamp first.
  if (!(value > 0.0f)) return 0;
  if (value >= 255.0f) return 255;
  return static_cast<uint8_t>(value);
}

// Gives -1 for a tensor without dimensions, which Prepare reads as having no batch dimension.
int64_t FirstDimension(const TfLiteTensor& tensor) {
  return tensor.dims != nullptr && tensor.dims->size >= 1 ? tensor.dims->data[0] : -1;
}

// On failure `batches` keeps its earlier value, though outputs handled before the failing one may
// already have been resized.
absl::Status Prepare(TfLiteContext* context, TfLiteNode* node, CustomOpUserData& user_data) {
  // Ends the process instead of returning a status: a missing layer table is an error of the
  // calling kernel, not of the model.
  CHECK(user_data.executable_layers_info != nullptr);
  const driver::ExecutableLayersInfo* executable_layers_info = user_data.executable_layers_info;
  VORA_CHECK_EQUAL("executable_layers_info->NumInputLayers()", "user_data->GetInputs(node)->size",
                   executable_layers_info->NumInputLayers(), user_data.GetInputs(node)->size);
  // 0 means that no input has set the count yet, so the first input has nothing to be compared
  // with.
  int64_t batches = 0;
  for (int i = 0; i < executable_layers_info->NumInputLayers(); ++i) {
    const TfLiteTensor* input = GetInputTensor(context, node, i);
    VORA_ASSIGN_OR_RETURN(const int element_size, TfLiteTypeSizeBytes(input->type));
    const int64_t single_input_size =
        static_cast<int64_t>(executable_layers_info->InputLayerElementCount(i)) * element_size;
    VORA_RETURN_IF_ERROR(CheckLayerDataType(
        input->type, executable_layers_info->InputLayer(i)->layer()->data_type(), nullptr));
    // The first extent counts as batches only if the bytes agree. For a layer of 144 floats (576
    // bytes), a first extent of 3 with 1728 bytes gives 3. A tensor {4, 36} has 576 bytes, not 4 *
    // 576, so its 4 is an ordinary extent and the count is 1.
    const int64_t first = FirstDimension(*input);
    const int64_t input_batches =
        first >= 0 && static_cast<int64_t>(input->bytes) == first * single_input_size ? first : 1;
    if (batches != 0) VORA_CHECK_EQUAL("batches", "input_batches", batches, input_batches);
    batches = input_batches;
    // Can fail only where the count fell back to 1, since the other branch has just compared the
    // same product.
    VORA_CHECK_EQUAL("batches * single_input_size", "input->bytes", batches * single_input_size,
                     input->bytes);
  }
  // Without inputs to tell the count, one batch is run.
  if (batches == 0) batches = 1;
  for (int j = 0; j < executable_layers_info->NumOutputLayers(); ++j) {
    const api::OutputLayerInformation* layer = executable_layers_info->OutputLayer(j);
    // Such a layer needs no tensor, so it is skipped before the test of the node's output count.
    // The index still advances, so later layers keep their own positions.
    if (absl::EndsWith(layer->layer()->name()->string_view(), kVariableOutputSuffix)) continue;
    // Has to come before GetOutputTensor, which indexes the node's outputs without a bound.
    if (j >= node->outputs->size) {
      return util::InvalidArgumentError("Execuable has more outputs than TfLite node.");
    }
    TfLiteTensor* output = GetOutputTensor(context, node, j);
    VORA_ASSIGN_OR_RETURN(const int element_size, TfLiteTypeSizeBytes(output->type));
    const int64_t single_output_size =
        static_cast<int64_t>(executable_layers_info->OutputLayerElementCount(j)) * element_size;
    VORA_RETURN_IF_ERROR(CheckLayerDataType(output->type, layer->layer()->data_type(), layer));
    const int64_t first = FirstDimension(*output);
    // The model may declare another batch count than the inputs have now. With 3 input batches, an
    // output {1, 8, 8, 2} whose bytes match one batch is resized to {3, 8, 8, 2}.
    if (first >= 0 && static_cast<int64_t>(output->bytes) == first * single_output_size) {
      if (first != batches) {
        // The tensor's own dims stay untouched; ResizeTensor takes ownership of the copy, so it is
        // not freed here.
        TfLiteIntArray* shape = TfLiteIntArrayCopy(output->dims);
        shape->data[0] = static_cast<int>(batches);
        context->ResizeTensor(context, output, shape);
      }
    } else {
      // Without a recognizable batch dimension there is nothing to resize, so the output can serve
      // a single batch.
      VORA_CHECK_EQUAL("batches", "1", batches, 1);
    }
    // Reads the byte count after the resize, and also catches an unbatched output of the wrong
    // size.
    VORA_CHECK_EQUAL("batches * single_output_size", "output->bytes", batches * single_output_size,
                     output->bytes);
  }
  user_data.batches = static_cast<int32_t>(batches);
  return absl::OkStatus();
}

}  // namespace

CustomOpUserData::~CustomOpUserData() { std::free(inputs_override); }

const TfLiteIntArray* CustomOpUserData::GetInputs(const TfLiteNode* node) const {
  return inputs_override != nullptr ? inputs_override : node->inputs;
}

// Goes through GetInputs so that an override changes which tensor feeds layer `index`. The node's
// user data must not be null, and `index` is not checked.
TfLiteTensor* GetInputTensor(TfLiteContext* context, const TfLiteNode* node, int index) {
  const auto* user_data = static_cast<const CustomOpUserData*>(node->user_data);
  return &context->tensors[user_data->GetInputs(node)->data[index]];
}

TfLiteTensor* GetOutputTensor(TfLiteContext* context, const TfLiteNode* node, int index) {
  return &context->tensors[node->outputs->data[index]];
}

// Covers the tensor types that CheckLayerDataType can accept; a type added there needs a size here
// too, because Prepare asks for the size first.
absl::StatusOr<int> TfLiteTypeSizeBytes(TfLiteType type) {
  switch (type) {
    case kTfLiteFloat32:
    case kTfLiteInt32:
      return 4;
    case kTfLiteUInt8:
    case kTfLiteInt8:
      return 1;
    case kTfLiteInt16:
    case kTfLiteFloat16:
      return 2;
    default:
      return util::InternalError(
          StringPrintf("Unsupported data type in custom op handler: %d", static_cast<int>(type)));
  }
}

absl::Status CheckLayerDataType(TfLiteType type, int data_type,
                                const api::OutputLayerInformation* output_layer) {
  Expected expected;
  // Set for the layer types that CopyOutput can convert to uint8, codes 1 and 5. Code 9 also
  // expects int16 tensors but has no conversion, so it stays false.
  bool narrowable = false;
  switch (data_type) {
    case 0:
      expected = {kTfLiteUInt8, "kTfLiteUInt8"};
      break;
    case 1:
      expected = {kTfLiteInt16, "kTfLiteInt16"};
      narrowable = true;
      break;
    case 2:
      expected = {kTfLiteInt32, "kTfLiteInt32"};
      break;
    case 4:
      expected = {kTfLiteFloat16, "kTfLiteFloat16"};
      break;
    case 5:
      expected = {kTfLiteFloat32, "kTfLiteFloat32"};
      narrowable = true;
      break;
    case 8:
      expected = {kTfLiteInt8, "kTfLiteInt8"};
      break;
    case 9:
      expected = {kTfLiteInt16, "kTfLiteInt16"};
      break;
    default:
      return util::InternalError(
          StringPrintf("Unsupported layer data type in custom op handler: %d", data_type));
  }
  // Inputs are left out because their bytes go to the executable unconverted. Prepare sizes a
  // narrowed output by the tensor's type, so a vector of 6 floats asks for 6 bytes, not 24.
  if (narrowable && output_layer != nullptr && type == kTfLiteUInt8 &&
      IsVector(*output_layer->layer())) {
    return absl::OkStatus();
  }
  const TfLiteType tf_lite_type = type;
  VORA_CHECK_EQUAL("tf_lite_type", expected.name, tf_lite_type, expected.type);
  return absl::OkStatus();
}

TfLiteStatus CustomOpPrepare(TfLiteContext* context, TfLiteNode* node) {
  auto* user_data = static_cast<CustomOpUserData*>(node->user_data);
  // Null is what remains when the kernel's init could not make the node's state.
  if (user_data == nullptr) {
    TF_LITE_KERNEL_LOG(context, "Failed to prepare a custom op.");
    return kTfLiteError;
  }
  const absl::Status status = Prepare(context, node, *user_data);
  if (status.ok()) return kTfLiteOk;
  TF_LITE_KERNEL_LOG(context, "%s", std::string(status.message()).c_str());
  return kTfLiteError;
}

// `offset` and `count` are measured in the tensor's bytes. When narrowing, `count` is therefore
// also the number of elements, and 4 * count bytes of floats or 2 * count bytes of int16 are read
// from `source`. Bounds are left to the caller.
absl::Status CopyOutput(TfLiteTensor* tensor, size_t offset, size_t count,
                        const api::OutputLayerInformation& layer, const uint8_t* source) {
  uint8_t* const target = reinterpret_cast<uint8_t*>(tensor->data.raw) + offset;
  if (tensor->type == kTfLiteUInt8 && IsVector(*layer.layer())) {
    if (layer.layer()->data_type() == 5) {
      const float scale = tensor->params.scale;
      const auto zero_point = static_cast<float>(tensor->params.zero_point);
      for (size_t k = 0; k < count; ++k) {
        float value;
        // memcpy reads the value without requiring `source` to be aligned for it.
        std::memcpy(&value, source + k * sizeof(float), sizeof(float));
        // Quantizes by truncating, not rounding: with scale 0.5 and zero point 10, 1.9 gives 13.8
        // and then 13, while 200 gives 410 and is clamped to 255.
        target[k] = ClampToByte(std::trunc(value / scale + zero_point));
      }
      return absl::OkStatus();
    }
    if (layer.layer()->data_type() == 1) {
      for (size_t k = 0; k < count; ++k) {
        int16_t value;
        std::memcpy(&value, source + k * sizeof(int16_t), sizeof(int16_t));
        // Scale and zero point play no part here. The clamp precedes the cast because 300 would
        // otherwise wrap to 44.
        target[k] = static_cast<uint8_t>(std::clamp<int16_t>(value, 0, 255));
      }
      return absl::OkStatus();
    }
  }
  // Tensor and layer share one element type here, so `count` is the size on both sides.
  std::memcpy(target, source, count);
  return absl::OkStatus();
}

// The virtual destructor lets this release a derived state, and deleting null does nothing, so a
// failed init needs no special case.
void CustomOpFree(TfLiteContext*, void* user_data) {
  delete static_cast<CustomOpUserData*>(user_data);
}

}  // namespace platforms::tarpon::nnapi
