// Graphs of the accelerator runtime stand-in run the project's custom CPU operators as the CPU
// does, within rounding.
#include <cstdint>
#include <cstring>
#include <vector>

#include "gmock/gmock.h"
#include "platforms/tarpon/api2_stable/corvax_runtime_api.h"
#include "stand_ins/tarpon/package_writer.h"
#include "tensorflow/lite/mutable_op_resolver.h"
#include "tests/support/model_builder.h"
#include "tests/support/model_runner.h"
#include "tflite/operations/custom_operations.h"

namespace stand_in::tarpon {
namespace {

// Runs small TensorFlow Lite models through the runtime's C interface on a virtual device and
// checks the values that land in plain host vectors. Both tests take the same road: build a model,
// wrap it in an executable and a package, register that as a graph, import and map the vectors as
// buffers, bind them to a request, submit it, wait, and only then read the output. Statuses go
// through a checker that expects code 0 and then frees them; only the wait in the second test
// hands its code back, since there a failure can be the right answer.
void Ok(TarponApi2_Status status) {
  ASSERT_EQ(status.code, 0) << (status.message != nullptr ? status.message : "");
  TarponApi2_FreeStatusResource(&status);
}

// Lays the values end to end as 4-byte integers in the host's byte order, so {1, 2, 2} becomes 12
// bytes.
std::vector<uint8_t> Options(std::vector<int32_t> values) {
  std::vector<uint8_t> bytes(values.size() * 4);
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

TEST(GraphTest, RunsACustomOperatorAsTheCpuDoes) {
  // A transposed convolution, SAME padding, stride 2: 1 x 4 x 4 x 2 to 1 x 8 x 8 x 3.
  test::ModelBuilder builder;
  // With SAME padding the output's height and width are the input's times the stride, so 4 x 4
  // becomes 8 x 8. The filter has the 3 output channels first and the 2 input channels last, and
  // the bias has one value per output channel.
  builder.AddCustomOperator("Convolution2DTransposeBias",
                            {builder.AddInput({1, 4, 4, 2}), builder.AddRandomFloats({3, 3, 3, 2}),
                             builder.AddRandomFloats({3})},
                            {builder.AddOutput({1, 8, 8, 3})}, Options({1, 2, 2}));
  const test::ModelBytes model = builder.Build();
  std::vector<float> input = test::RandomFloats(32, 3);

  tflite::MutableOpResolver resolver;
  resolver.AddCustom("Convolution2DTransposeBias",
                     ::tflite::operations::RegisterConvolution2DTransposeBias());
  const auto cpu = test::MakeInterpreter(model.data(), &resolver);
  const std::vector<float> expected = test::Invoke(*cpu, {input})[0];
  // 1 x 8 x 8 x 3 is 192 values. The output vector takes its length from this result, so a wrong
  // size has to stop the test here.
  ASSERT_EQ(expected.size(), 192u);

  TarponDelegate_Device* device = nullptr;
  Ok(TarponDelegate_CreateVirtualDevice(3, false, 0, 1, nullptr, 0, &device));
  TarponApi2_VirtualDevice* virtual_device = TarponDelegate_CorvaxDevice_GetVirtualDevice(device);
  platforms::tarpon::api::ExecutableT executable;
  executable.batch_size = 1;
  // The code is the very model that the CPU ran, so both sides compute with the same random
  // weights.
  executable.code = model;
  const Bytes package = WritePackage({executable});
  TarponApi2_Graph* graph = nullptr;
  Ok(TarponApi2_VirtualDevice_RegisterGraph(virtual_device, package.data(), package.size(), 0, 0, 1,
                                            0, &graph));

  // Filled with a value that is far from a likely result, so that elements the run leaves
  // unwritten show up in the comparison.
  std::vector<float> output(expected.size(), -7.0f);
  TarponApi2_BufferFactory* factory = TarponApi2_VirtualDevice_GetBufferFactory(virtual_device);
  TarponApi2_Buffer* input_buffer = nullptr;
  TarponApi2_Buffer* output_buffer = nullptr;
  // The buffers refer to the vectors' own memory, which is why the result can be read from the
  // output vector later. Neither vector may be resized while its buffer is in use.
  Ok(TarponApi2_BufferFactory_ImportBufferByHostAddress(
      factory, nullptr, input.data(), input.size() * sizeof(float), &input_buffer));
  Ok(TarponApi2_BufferFactory_ImportBufferByHostAddress(
      factory, nullptr, output.data(), output.size() * sizeof(float), &output_buffer));
  Ok(TarponApi2_Buffer_MapToDevice(input_buffer));
  Ok(TarponApi2_Buffer_MapToDevice(output_buffer));
  TarponApi2_Request* request = nullptr;
  Ok(TarponApi2_VirtualDevice_CreateInferenceRequest(virtual_device, graph, &request));
  Ok(TarponApi2_InferenceRequest_AddInput(request, 0, input_buffer));
  Ok(TarponApi2_InferenceRequest_AddOutput(request, 0, output_buffer));
  Ok(TarponApi2_VirtualDevice_Submit(virtual_device, request));
  Ok(TarponApi2_Request_Wait(request));
  // XNNPACK, which the runtime applies, rounds differently from the plain kernel.
  EXPECT_LE(test::MaxDifference(output, expected), 1e-5f);

  // The request goes before the buffers that it binds, and the graph before the device that it is
  // registered with.
  TarponApi2_Request_Free(request);
  TarponApi2_Buffer_Free(input_buffer);
  TarponApi2_Buffer_Free(output_buffer);
  Ok(TarponApi2_VirtualDevice_UnregisterGraph(virtual_device, graph));
  TarponDelegate_VirtualDevice_Free(device);
}

// The runtime copies an executable that it is given by address, but reads one that it is given as
// a buffer where it lies, for as long as its graph is registered.
TEST(GraphTest, ReadsAnExecutableGivenAsABufferWhereItLies) {
  test::ModelBuilder builder;
  builder.AddOperator(tflite::BuiltinOperator_RELU, {builder.AddInput({1, 4})},
                      {builder.AddOutput({1, 4})});
  platforms::tarpon::api::ExecutableT executable;
  executable.batch_size = 1;
  executable.code = builder.Build();
  TarponDelegate_Device* device = nullptr;
  Ok(TarponDelegate_CreateVirtualDevice(3, false, 0, 1, nullptr, 0, &device));
  TarponApi2_VirtualDevice* virtual_device = TarponDelegate_CorvaxDevice_GetVirtualDevice(device);
  TarponApi2_BufferFactory* factory = TarponApi2_VirtualDevice_GetBufferFactory(virtual_device);
  std::vector<float> input = {-1.0f, 2.0f, -3.0f, 4.0f};
  std::vector<float> output(4);
  TarponApi2_Buffer* input_buffer = nullptr;
  TarponApi2_Buffer* output_buffer = nullptr;
  Ok(TarponApi2_BufferFactory_ImportBufferByHostAddress(factory, nullptr, input.data(),
                                                        sizeof(float) * 4, &input_buffer));
  Ok(TarponApi2_BufferFactory_ImportBufferByHostAddress(factory, nullptr, output.data(),
                                                        sizeof(float) * 4, &output_buffer));
  Ok(TarponApi2_Buffer_MapToDevice(input_buffer));
  Ok(TarponApi2_Buffer_MapToDevice(output_buffer));
  // Makes a new request for each run, since a request is bound and submitted once. Returns the
  // code of the wait instead of expecting 0, because one of the runs below has to fail.
  const auto run = [&](TarponApi2_Graph* graph) {
    TarponApi2_Request* request = nullptr;
    Ok(TarponApi2_VirtualDevice_CreateInferenceRequest(virtual_device, graph, &request));
    Ok(TarponApi2_InferenceRequest_AddInput(request, 0, input_buffer));
    Ok(TarponApi2_InferenceRequest_AddOutput(request, 0, output_buffer));
    Ok(TarponApi2_VirtualDevice_Submit(virtual_device, request));
    TarponApi2_Status status = TarponApi2_Request_Wait(request);
    const int code = status.code;
    TarponApi2_FreeStatusResource(&status);
    TarponApi2_Request_Free(request);
    return code;
  };

  for (const bool as_buffer : {false, true}) {
    SCOPED_TRACE(as_buffer ? "given as a buffer" : "given by address");
    // Written anew in each pass, because the pass changes its last byte.
    Bytes package = WritePackage({executable});
    TarponApi2_Buffer* held = nullptr;
    TarponApi2_Graph* graph = nullptr;
    if (as_buffer) {
      Ok(TarponApi2_BufferFactory_ImportBufferByHostAddress(factory, nullptr, package.data(),
                                                            package.size(), &held));
      Ok(TarponApi2_VirtualDevice_RegisterGraphByBuffer(virtual_device, held, 0, 1, 0, &graph));
    } else {
      Ok(TarponApi2_VirtualDevice_RegisterGraph(virtual_device, package.data(), package.size(), 0,
                                                0, 1, 0, &graph));
    }
    EXPECT_EQ(run(graph), 0);
    // RELU replaces negative values by zero and keeps the others: -1 and -3 become 0, while 2 and
    // 4 stay.
    EXPECT_THAT(output, ::testing::ElementsAre(0.0f, 2.0f, 0.0f, 4.0f));
    package.back() ^= 1;
    // The last byte of the package has just been flipped. The graph given by address runs from its
    // copy and still returns 0; the one given as a buffer meets the changed byte and fails with 9.
    EXPECT_EQ(run(graph), as_buffer ? 9 : 0);
    // The graph has to go before the buffer, since it reads the package there while it is
    // registered.
    Ok(TarponApi2_VirtualDevice_UnregisterGraph(virtual_device, graph));
    if (held != nullptr) TarponApi2_Buffer_Free(held);
  }
  TarponApi2_Buffer_Free(input_buffer);
  TarponApi2_Buffer_Free(output_buffer);
  TarponDelegate_VirtualDevice_Free(device);
}

}  // namespace
}  // namespace stand_in::tarpon
