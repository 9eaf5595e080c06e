// Usage: write_luma_network OUTPUT
// Writes a TensorFlow Lite network with the saliency network's input and output whose map is the
// luma of its input: a 1 x 1 convolution that keeps the first of the three channels.
#include <fstream>
#include <iostream>
#include <memory>
#include <vector>

#include "tensorflow/lite/schema/schema_generated.h"

namespace {

// A buffer of the model that holds `values`, and its index.
int AddFloats(tflite::ModelT& model, const std::vector<float>& values) {
  // The floats are stored as the bytes they occupy in memory, so {1, 0, 0} becomes 12 bytes; the
  // tensor that refers to the buffer gives them their type and shape.
  auto buffer = std::make_unique<tflite::BufferT>();
  const auto* bytes = reinterpret_cast<const uint8_t*>(values.data());
  buffer->data.assign(bytes, bytes + values.size() * sizeof(float));
  model.buffers.push_back(std::move(buffer));
  return static_cast<int>(model.buffers.size() - 1);
}

// Appends a float32 tensor and returns its index, by which the operator and the graph's inputs and
// outputs refer to it. Buffer 0, the default, marks a tensor without constant data, whose contents
// exist only at run time.
int AddTensor(tflite::SubGraphT& graph, std::vector<int> shape, const char* name, int buffer = 0) {
  auto tensor = std::make_unique<tflite::TensorT>();
  tensor->shape = std::move(shape);
  tensor->type = tflite::TensorType_FLOAT32;
  tensor->name = name;
  tensor->buffer = buffer;
  graph.tensors.push_back(std::move(tensor));
  return static_cast<int>(graph.tensors.size() - 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "Usage: " << argv[0] << " OUTPUT\n";
    return 2;
  }
  tflite::ModelT model;
  model.version = 3;
  // It must go in before the first AddFloats call, because it has to take index 0, AddTensor's
  // default; the weights then get buffer 1 and the bias buffer 2.
  model.buffers.push_back(std::make_unique<tflite::BufferT>());  // The empty buffer.
  auto code = std::make_unique<tflite::OperatorCodeT>();
  code->builtin_code = tflite::BuiltinOperator_CONV_2D;
  // The schema holds the operator in two fields. Readers that predate the wider one look only at
  // this one.
  code->deprecated_builtin_code = tflite::BuiltinOperator_CONV_2D;
  code->version = 1;
  model.operator_codes.push_back(std::move(code));

  auto graph = std::make_unique<tflite::SubGraphT>();
  graph->name = "main";
  const int input = AddTensor(*graph, {1, 192, 256, 3}, "input");
  // The filter's shape is output channels, height, width, input channels. A pixel of (0.5, 0.2,
  // 0.9) gives 0.5 * 1 + 0.2 * 0 + 0.9 * 0 + 0 = 0.5, its first channel.
  const int weights = AddTensor(*graph, {1, 1, 1, 3}, "weights", AddFloats(model, {1, 0, 0}));
  const int bias = AddTensor(*graph, {1}, "bias", AddFloats(model, {0}));
  const int output = AddTensor(*graph, {1, 192, 256, 1}, "map");
  auto convolution = std::make_unique<tflite::OperatorT>();
  convolution->opcode_index = 0;
  // The operator tells its inputs apart by position alone: image, filter, bias.
  convolution->inputs = {input, weights, bias};
  convolution->outputs = {output};
  tflite::Conv2DOptionsT options;
  // A 1 x 1 filter at stride 1 needs no padding to keep the size: 256 - 1 + 1 = 256 columns.
  options.padding = tflite::Padding_VALID;
  options.stride_w = 1;
  options.stride_h = 1;
  convolution->builtin_options.Set(options);
  graph->operators.push_back(std::move(convolution));
  graph->inputs = {input};
  graph->outputs = {output};
  model.subgraphs.push_back(std::move(graph));

  flatbuffers::FlatBufferBuilder builder;
  // Finishing through the schema's own function also writes the file identifier "TFL3", which a
  // bare Finish would leave out.
  tflite::FinishModelBuffer(builder, tflite::Model::Pack(builder, &model));
  std::ofstream file(argv[1], std::ios::binary);
  file.write(reinterpret_cast<const char*>(builder.GetBufferPointer()),
             static_cast<std::streamsize>(builder.GetSize()));
  // Closing flushes what is still buffered, so the check below also catches a write that fails
  // only then, as well as a file that never opened.
  file.close();
  if (!file) {
    std::cerr << "Cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
