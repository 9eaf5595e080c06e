#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tensorflow/lite/schema/schema_generated.h"

namespace test {

using Shape = std::vector<int>;
using ModelBytes = std::vector<uint8_t>;

size_t ElementCount(const Shape& shape);

// The little-endian bytes of `values`, as custom operators take their options.
std::vector<uint8_t> Int32Bytes(const std::vector<int32_t>& values);

// The same values for the same arguments, on every machine.
std::vector<float> RandomFloats(size_t count, uint32_t seed, float low = -1, float high = 1);

// Builds a TensorFlow Lite model in memory. Tensors are named by their index in the current
// subgraph, and get a unique name unless they are given one. For whatever has no method here,
// change tensor(), the returned operator or model() directly.
class ModelBuilder {
 public:
  ModelBuilder();

  // Makes a new subgraph the current one and returns its index. The first, "main", exists already.
  int AddSubgraph(const std::string& name);
  void SelectSubgraph(int index) { current_ = index; }

  int AddTensor(const Shape& shape, const std::string& name = "",
                tflite::TensorType type = tflite::TensorType_FLOAT32);
  int AddInput(const Shape& shape, const std::string& name = "",
               tflite::TensorType type = tflite::TensorType_FLOAT32);
  int AddOutput(const Shape& shape, const std::string& name = "",
                tflite::TensorType type = tflite::TensorType_FLOAT32);

  int AddConstant(const Shape& shape, tflite::TensorType type, const void* data, size_t bytes);
  int AddFloats(const Shape& shape, const std::vector<float>& values);
  int AddInts(const Shape& shape, const std::vector<int32_t>& values);
  int AddRandomFloats(const Shape& shape);

  tflite::OperatorT& AddOperator(tflite::BuiltinOperator code, const std::vector<int>& inputs,
                                 const std::vector<int>& outputs, int version = 1);
  // `options` is one of the schema's ...OptionsT.
  template <typename Options, typename = typename Options::TableType>
  tflite::OperatorT& AddOperator(tflite::BuiltinOperator code, const std::vector<int>& inputs,
                                 const std::vector<int>& outputs, Options options,
                                 int version = 1) {
    tflite::OperatorT& op = AddOperator(code, inputs, outputs, version);
    op.builtin_options.Set(std::move(options));
    return op;
  }
  tflite::OperatorT& AddCustomOperator(const std::string& name, const std::vector<int>& inputs,
                                       const std::vector<int>& outputs,
                                       std::vector<uint8_t> options = {}, int version = 1);

  // A stride-1 convolution with random weights and SAME padding from `input` to `output`.
  void AddConvolution(int input, int output, int kernel_size = 3);

  // A signature of the current subgraph, from keys to tensors.
  void AddSignature(const std::string& key, const std::map<std::string, int>& inputs,
                    const std::map<std::string, int>& outputs);

  tflite::ModelT& model() { return model_; }
  tflite::SubGraphT& subgraph() { return *model_.subgraphs[current_]; }
  tflite::TensorT& tensor(int index) { return *subgraph().tensors[index]; }

  ModelBytes Build() const;

 private:
  tflite::ModelT model_;
  int current_ = 0;
};

}  // namespace test
