// Whole models through the OpenCL delegate on an Adreno: the selectors pick the constant-memory
// kernels, the preamble and the recordable queue come from here, and the results equal the CPU's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpu_delegate_extensions/testing/gpu_delegates.h"
#include "stand_ins/monitor/monitor.h"
#include "stand_ins/opencl/control.h"
#include "tensorflow/lite/delegates/gpu/cl/gpu_api_delegate.h"
#include "tests/support/model_builder.h"
#include "tests/support/model_runner.h"

namespace {

// Convolution, depthwise convolution, a 1x1 convolution and a transposed convolution.
test::ModelBytes Model() {
  // The shapes have to agree from node to node: 8 channels become 16, stay 16 through the
  // depthwise step, drop to 12 and end as 8. Each of the four nodes is meant to hit a different
  // kernel, and the test relies on their order.
  test::ModelBuilder builder;
  const int input = builder.AddInput({1, 12, 10, 8});
  const int conv = builder.AddTensor({1, 12, 10, 16});
  builder.AddConvolution(input, conv, 3);
  const int depthwise = builder.AddTensor({1, 12, 10, 16});
  tflite::DepthwiseConv2DOptionsT depthwise_options;
  depthwise_options.stride_w = depthwise_options.stride_h = 1;
  depthwise_options.depth_multiplier = 1;
  // One 3x3 filter and one bias for each of the 16 channels, which is what a depth multiplier of 1
  // means. The padding keeps its default, SAME, so the size stays 12x10.
  builder.AddOperator(tflite::BuiltinOperator_DEPTHWISE_CONV_2D,
                      {conv, builder.AddRandomFloats({1, 3, 3, 16}), builder.AddRandomFloats({16})},
                      {depthwise}, depthwise_options);
  const int pointwise = builder.AddTensor({1, 12, 10, 12});
  builder.AddConvolution(depthwise, pointwise, 1);
  const int output = builder.AddOutput({1, 24, 20, 8});
  tflite::TransposeConvOptionsT transposed_options;
  transposed_options.padding = tflite::Padding_VALID;
  transposed_options.stride_w = transposed_options.stride_h = 2;
  // The inputs of a transposed convolution are the output shape, the weights and then the data.
  // With VALID padding, a 2x2 filter and stride 2, the height is (12 - 1) * 2 + 2 = 24 and the
  // width (10 - 1) * 2 + 2 = 20.
  builder.AddOperator(
      tflite::BuiltinOperator_TRANSPOSE_CONV,
      {builder.AddInts({4}, {1, 24, 20, 8}), builder.AddRandomFloats({8, 2, 2, 12}), pointwise},
      {output}, transposed_options);
  return builder.Build();
}

// Runs `model` on the OpenCL delegate, in half precision when `half`. Empty unless the delegate
// took the whole model.
test::Tensors RunOnOpenCl(const test::ModelBytes& model, const test::Tensors& inputs, bool half) {
  TfLiteGpuDelegateOptions_New options = {};
  options.compile_options.precision_loss_allowed = half ? 1 : 0;
  options.compile_options.inference_priority = half ? TFLITE_GPU_INFERENCE_PRIORITY_MIN_LATENCY
                                                    : TFLITE_GPU_INFERENCE_PRIORITY_MAX_PRECISION;
  const auto interpreter = test::MakeInterpreter(model.data());
  tflite::Interpreter::TfLiteDelegatePtr delegate(TfLiteGpuDelegateCreate_New(&options),
                                                  TfLiteGpuDelegateDelete_New);
  // A graph that is only partly delegated counts as a failure too. Otherwise CPU kernels could
  // produce some of the result, and the comparison with the CPU would prove less. The delegate
  // moves into the interpreter, which then owns it.
  if (interpreter->ModifyGraphWithDelegate(std::move(delegate)) != kTfLiteOk ||
      !test::IsFullyDelegated(*interpreter)) {
    return {};
  }
  return test::Invoke(*interpreter, inputs);
}

// The constant-memory kernel that a program's text holds, by the lines that only it has.
std::string KernelOf(const std::string& source) {
  // The tests run from one marker to the next and the first hit wins, so their order matters.
  // Within the subgroup_id branch, the 3x3 marker is tried before the 1x1 marker, and a text with
  // neither is the general kernel.
  const auto has = [&source](const char* text) { return source.find(text) != std::string::npos; };
  if (has("int subgroup_id = (int)(")) {
    return has("int y = 0;")     ? "ConvUpdateConst 3x3"
           : has("coord_y = Y;") ? "ConvUpdateConst 1x1"
                                 : "ConvUpdateConst";
  }
  // The depthwise generator declares its weight pointer F as float4 in F32 and as half8 otherwise,
  // so both spellings are needed. It names its wave index wave_id, which keeps it out of the
  // branch above.
  if (has("float4* F = ") || has("half8* F = ")) return "DepthwiseConvUpdateConst";
  if (has("X = X * 2;") && !has("FLT4 src1")) return "ConvolutionTransposedUpdateConst2x2";
  return "unknown";
}

// `adreno` is the model number of the GPU to present, `half` switches both the device's fp16
// support and the delegate's precision, and `tolerance` bounds the relative error against the CPU.
struct DelegateCase {
  const char* name;
  int adreno;
  bool half;
  double tolerance;
};

class AdrenoDelegateTest : public ::testing::TestWithParam<DelegateCase> {};

TEST_P(AdrenoDelegateTest, EqualsTheCpuWithConstantLoadsAndRecordings) {
  const DelegateCase& c = GetParam();
  const test::ModelBytes model = Model();
  const test::Tensors inputs = {test::RandomFloats(12 * 10 * 8, 7)};
  // The reference comes from a plain interpreter without the delegate, fed with the same 12 * 10 *
  // 8 = 960 values.
  const auto cpu = test::MakeInterpreter(model.data());
  const test::Tensors expected = test::Invoke(*cpu, inputs);

  stand_in::control::OpenClGpu gpu = stand_in::control::Adreno(c.adreno);
  gpu.fp16 = c.half;
  stand_in::control::PresentOpenClGpu(gpu);
  // The log has to exist before the delegate runs, because the programs and the replays are read
  // from it afterwards.
  stand_in::control::CallLog log;
  const test::Tensors actual = RunOnOpenCl(model, inputs, c.half);
  // The GPU is withdrawn before the first assertion. A failed ASSERT returns from the test at once
  // and would otherwise leave this GPU in place for the next case.
  stand_in::control::PresentOpenClGpu(std::nullopt);
  ASSERT_EQ(actual.size(), 1u);
  std::vector<double> reference(expected[0].begin(), expected[0].end());
  EXPECT_LE(test::RelativeError(actual[0], reference), c.tolerance);

  // One constant-memory kernel for each node, in the order of the nodes.
  std::vector<std::string> kernels;
  for (const std::string& source : log.Details("constant load program")) {
    kernels.push_back(KernelOf(source));
  }
  // Comparing the full list catches a node that fell back to another kernel, a second program for
  // the same node and a change of order.
  EXPECT_EQ(kernels, (std::vector<std::string>{"ConvUpdateConst 3x3", "DepthwiseConvUpdateConst",
                                               "ConvUpdateConst 1x1",
                                               "ConvolutionTransposedUpdateConst2x2"}));
  EXPECT_GE(log.Count("clEnqueueRecordingQCOM"), 1);
}

// Half precision has an 11-bit significand, hence a bound of 3e-2 where single precision gets
// 1e-4. The lambda makes the case name the test's suffix, so names may hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Gpus, AdrenoDelegateTest,
                         ::testing::Values(DelegateCase{"adreno650_f32", 650, false, 1e-4},
                                           DelegateCase{"adreno730_f16", 730, true, 3e-2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
