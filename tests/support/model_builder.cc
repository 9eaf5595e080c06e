/*
 * Grows a TensorFlow Lite model as a tree of schema objects, which Build() packs into flatbuffer
 * bytes. The parts refer to each other by position in the model's vectors, so tensors are added
 * first and their indices passed on to operators and signatures. Tensors and operators go to the
 * current subgraph, while buffers and operator codes are shared by the whole model.
 */
#include "tests/support/model_builder.h"

#include <algorithm>
#include <functional>
#include <numeric>
#include <random>

#include "absl/strings/str_cat.h"

namespace test {
namespace {

template <typename T>
T& Append(std::vector<std::unique_ptr<T>>& list) {
  // The list holds pointers, so the returned reference stays valid when later calls make the
  // vector grow.
  return *list.emplace_back(std::make_unique<T>());
}

void AppendTensorMaps(const std::map<std::string, int>& tensors,
                      std::vector<std::unique_ptr<tflite::TensorMapT>>& maps) {
  for (const auto& [key, index] : tensors) {
    tflite::TensorMapT& map = Append(maps);
    map.name = key;
    map.tensor_index = index;
  }
}

}  // namespace

size_t ElementCount(const Shape& shape) {
  // Starting from size_t{1} keeps the product in size_t and gives an empty shape, a scalar, one
  // element.
  return std::accumulate(shape.begin(), shape.end(), size_t{1}, std::multiplies<>());
}

std::vector<uint8_t> Int32Bytes(const std::vector<int32_t>& values) {
  std::vector<uint8_t> bytes;
  for (const int32_t value : values) {
    // Shifting the unsigned value puts the low byte first on any host: 258 becomes 2, 1, 0, 0.
    for (int shift = 0; shift < 32; shift += 8)
      bytes.push_back(static_cast<uint32_t>(value) >> shift);
  }
  return bytes;
}

std::vector<float> RandomFloats(size_t count, uint32_t seed, float low, float high) {
  std::mt19937 generator(seed);
  std::vector<float> values(count);
  // The standard fixes the generator's output but not that of its distributions, so the scaling is
  // done here. The upper 24 bits fit a float exactly and become a fraction from 0 to just below 1.
  for (float& value : values) value = low + (high - low) * (generator() >> 8) * 0x1p-24f;
  return values;
}

ModelBuilder::ModelBuilder() {
  model_.version = 3;
  Append(model_.buffers);  // Buffer 0 stands for "no data".
  AddSubgraph("main");
}

int ModelBuilder::AddSubgraph(const std::string& name) {
  Append(model_.subgraphs).name = name;
  return current_ = model_.subgraphs.size() - 1;
}

int ModelBuilder::AddTensor(const Shape& shape, const std::string& name, tflite::TensorType type) {
  const int index = subgraph().tensors.size();
  tflite::TensorT& tensor = Append(subgraph().tensors);
  tensor.name = name.empty() ? absl::StrCat(subgraph().name, "/", index) : name;
  tensor.shape = shape;
  tensor.type = type;
  return index;
}

int ModelBuilder::AddInput(const Shape& shape, const std::string& name, tflite::TensorType type) {
  return subgraph().inputs.emplace_back(AddTensor(shape, name, type));
}

int ModelBuilder::AddOutput(const Shape& shape, const std::string& name, tflite::TensorType type) {
  return subgraph().outputs.emplace_back(AddTensor(shape, name, type));
}

int ModelBuilder::AddConstant(const Shape& shape, tflite::TensorType type, const void* data,
                              size_t bytes) {
  const int index = AddTensor(shape, "", type);
  // The size before the append below is the index that the new buffer gets. The bytes are copied,
  // so `data` is needed only during the call.
  tensor(index).buffer = model_.buffers.size();
  const auto* first = static_cast<const uint8_t*>(data);
  Append(model_.buffers).data.assign(first, first + bytes);
  return index;
}

int ModelBuilder::AddFloats(const Shape& shape, const std::vector<float>& values) {
  return AddConstant(shape, tflite::TensorType_FLOAT32, values.data(), values.size() * 4);
}

int ModelBuilder::AddInts(const Shape& shape, const std::vector<int32_t>& values) {
  return AddConstant(shape, tflite::TensorType_INT32, values.data(), values.size() * 4);
}

int ModelBuilder::AddRandomFloats(const Shape& shape) {
  // The buffer count as seed gives each constant of a model other values, yet repeating the same
  // calls gives the same model.
  return AddFloats(shape, RandomFloats(ElementCount(shape), model_.buffers.size(), -0.5f, 0.5f));
}

tflite::OperatorT& ModelBuilder::AddOperator(tflite::BuiltinOperator code,
                                             const std::vector<int>& inputs,
                                             const std::vector<int>& outputs, int version) {
  tflite::OperatorT& op = Append(subgraph().operators);
  // Each operator gets its own entry in operator_codes, even for a code already there, so changing
  // one's version leaves the others alone.
  op.opcode_index = model_.operator_codes.size();
  op.inputs = inputs;
  op.outputs = outputs;

  tflite::OperatorCodeT& operator_code = Append(model_.operator_codes);
  operator_code.builtin_code = code;
  // The older field is one byte wide, so codes above the placeholder, 127, are stored as 127, and
  // readers take the larger of the two fields.
  operator_code.deprecated_builtin_code =
      std::min(code, tflite::BuiltinOperator_PLACEHOLDER_FOR_GREATER_OP_CODES);
  operator_code.version = version;
  return op;
}

tflite::OperatorT& ModelBuilder::AddCustomOperator(const std::string& name,
                                                   const std::vector<int>& inputs,
                                                   const std::vector<int>& outputs,
                                                   std::vector<uint8_t> options, int version) {
  tflite::OperatorT& op = AddOperator(tflite::BuiltinOperator_CUSTOM, inputs, outputs, version);
  model_.operator_codes.back()->custom_code = name;
  op.custom_options = std::move(options);
  return op;
}

void ModelBuilder::AddConvolution(int input, int output, int kernel_size) {
  const int from = tensor(input).shape.back();
  const int to = tensor(output).shape.back();
  tflite::Conv2DOptionsT options;
  options.stride_w = options.stride_h = 1;
  // Braces evaluate left to right, so the weights take their buffer, and thus their seed, before
  // the bias. From 3 channels to 5 with kernel size 3, the shapes are {5, 3, 3, 3} and {5}.
  AddOperator(tflite::BuiltinOperator_CONV_2D,
              {input, AddRandomFloats({to, kernel_size, kernel_size, from}), AddRandomFloats({to})},
              {output}, options);
}

void ModelBuilder::AddSignature(const std::string& key, const std::map<std::string, int>& inputs,
                                const std::map<std::string, int>& outputs) {
  tflite::SignatureDefT& signature = Append(model_.signature_defs);
  signature.signature_key = key;
  signature.subgraph_index = current_;
  AppendTensorMaps(inputs, signature.inputs);
  AppendTensorMaps(outputs, signature.outputs);
}

ModelBytes ModelBuilder::Build() const {
  flatbuffers::FlatBufferBuilder builder;
  tflite::FinishModelBuffer(builder, tflite::Model::Pack(builder, &model_));
  return ModelBytes(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
}

}  // namespace test
