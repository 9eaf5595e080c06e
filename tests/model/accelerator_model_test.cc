// The embedded saliency network on the neural-accelerator delegate with its default options, on
// the accelerator runtime's stand-in: the default road of every frame, which has no CPU fallback.
#include <memory>
#include <string>
#include <vector>

#include "base/embedded_file.h"
#include "gmock/gmock.h"
#include "platforms/tarpon/tflite/tarpon_delegate.h"
#include "stand_ins/tarpon/runtime/control.h"
#include "tensorflow/lite/interpreter.h"
#include "tests/support/model_builder.h"
#include "tests/support/model_runner.h"
#include "tests/support/status_matchers.h"

namespace {

namespace control = ::stand_in::control;

int Count(const std::vector<std::string>& calls, const std::string& name) {
  return static_cast<int>(std::count(calls.begin(), calls.end(), name));
}

TEST(AcceleratorModelTest, TheWholeNetworkIsOneAcceleratorNodeThatEqualsTheCpu) {
  ASSERT_OK_AND_ASSIGN(const std::unique_ptr<platforms::tarpon::tflite::TarponDelegate> delegate,
                       platforms::tarpon::tflite::CreateDefaultTarponDelegate());
  const char* const model = EmbeddedModelFileToc()->data;
  const auto accelerated = test::MakeInterpreter(model);
  ASSERT_EQ(accelerated->ModifyGraphWithDelegate(delegate.get()), kTfLiteOk);
  EXPECT_TRUE(test::IsFullyDelegated(*accelerated));
  EXPECT_EQ(accelerated->execution_plan().size(), 1u);

  const auto plain = test::MakeInterpreter(model);
  control::ResetRuntimeCalls();
  for (uint32_t frame = 0; frame < 2; ++frame) {
    const test::Tensors input = {test::RandomFloats(256 * 192 * 3, frame, 0.0f, 1.0f)};
    const test::Tensors expected = test::Invoke(*plain, input);
    const test::Tensors actual = test::Invoke(*accelerated, input);
    ASSERT_EQ(actual.size(), expected.size());
    // The runtime's XNNPACK kernels round differently from the plain ones.
    for (size_t i = 0; i < actual.size(); ++i)
      EXPECT_LE(test::MaxDifference(actual[i], expected[i]), 1e-5f);
  }
  EXPECT_EQ(Count(control::RuntimeCalls(), "TarponApi2_VirtualDevice_Submit"), 2);
}

}  // namespace
