// Checks our recipe for TensorFlow Lite, apart from any code of ours that uses it.

// First: it brings the mutable schema, which shares its include guard with the plain one.
#include "tensorflow/lite/tools/serialization/writer_lib.h"
//
#include "gtest/gtest.h"
#include "tensorflow/lite/delegates/gpu/cl/gpu_api_delegate.h"
#include "tensorflow/lite/delegates/gpu/gl_delegate.h"
#include "tensorflow/lite/delegates/xnnpack/xnnpack_delegate.h"
#include "tests/support/model_builder.h"
#include "tests/support/model_runner.h"

// The OpenGL delegate that we use is marked deprecated.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace test {
namespace {

const Shape kImage = {1, 12, 16, 3};

// Runs one convolution with the delegate and without, and compares the outputs. `destroy` must be
// the counterpart of the function that made `delegate`.
void ExpectDelegateEqualsCpu(TfLiteDelegate* delegate, void (*destroy)(TfLiteDelegate*)) {
  ModelBuilder builder;
  // The two arguments may be evaluated in either order, so the input is not sure to be tensor 0.
  // The convolution relies only on the returned indices.
  builder.AddConvolution(builder.AddInput(kImage), builder.AddOutput({1, 12, 16, 5}));
  const ModelBytes model = builder.Build();
  const Tensors input = {RandomFloats(ElementCount(kImage), 1)};

  const auto delegated = MakeInterpreter(model.data());
  // The interpreter takes ownership and calls `destroy` when it is done with the delegate. If the
  // delegate takes only part of the graph, the next assertion fails.
  delegated->ModifyGraphWithDelegate(tflite::Interpreter::TfLiteDelegatePtr(delegate, destroy));
  ASSERT_TRUE(IsFullyDelegated(*delegated));
  const auto plain = MakeInterpreter(model.data());
  EXPECT_LT(MaxDifference(Invoke(*delegated, input)[0], Invoke(*plain, input)[0]), 1e-4f);
  // Depending on the build, the builtin resolver can bring XNNPACK along, applied when tensors are
  // allocated. The question therefore comes after Invoke, and a yes would mean that the comparison
  // had no CPU reference.
  EXPECT_FALSE(IsFullyDelegated(*plain)) << "A delegate was applied unasked";
}

TEST(TfLiteBuildTest, RunsOnXnnpack) {
  const TfLiteXNNPackDelegateOptions options = TfLiteXNNPackDelegateOptionsDefault();
  ExpectDelegateEqualsCpu(TfLiteXNNPackDelegateCreate(&options), TfLiteXNNPackDelegateDelete);
}

TEST(TfLiteBuildTest, RunsOnOpenCl) {
  TfLiteGpuDelegateOptions_New options = {};
  ExpectDelegateEqualsCpu(TfLiteGpuDelegateCreate_New(&options), TfLiteGpuDelegateDelete_New);
}

TEST(TfLiteBuildTest, RunsOnOpenGl) {
  // Lets Mesa's EGL work without a display. It must be set before the delegate is created, which
  // sets up the OpenGL context.
  setenv("EGL_PLATFORM", "surfaceless", 1);
  const TfLiteGpuDelegateOptions options = TfLiteGpuDelegateOptionsDefault();
  ExpectDelegateEqualsCpu(TfLiteGpuDelegateCreate(&options), TfLiteGpuDelegateDelete);
}

TEST(TfLiteBuildTest, WriterKeepsTheGeluApproximation) {
  ModelBuilder builder;
  tflite::GeluOptionsT options;
  options.approximate = true;
  builder.AddOperator(tflite::BuiltinOperator_GELU, {builder.AddInput(kImage)},
                      {builder.AddOutput(kImage)}, options);
  const ModelBytes model = builder.Build();
  const auto original = MakeInterpreter(model.data());

  std::unique_ptr<uint8_t[]> written;
  size_t size = 0;
  ASSERT_EQ(tflite::ModelWriter(original.get()).GetBuffer(&written, &size), kTfLiteOk);
  // Between -3 and 3 the approximate and the exact GELU differ visibly, so a lost flag would
  // change the outputs. With the flag kept, both interpreters do the same computation, which is
  // why exact equality is expected.
  const Tensors input = {RandomFloats(ElementCount(kImage), 1, -3, 3)};
  EXPECT_EQ(Invoke(*MakeInterpreter(written.get()), input), Invoke(*original, input));
}

}  // namespace
}  // namespace test
