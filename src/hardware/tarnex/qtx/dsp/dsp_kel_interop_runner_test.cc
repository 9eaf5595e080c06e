#include "hardware/tarnex/qtx/dsp/dsp_kel_interop_runner.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "hardware/tarnex/qtx/dsp/dsp_testing.h"
#include "stand_ins/hyx/control.h"
#include "stand_ins/tarpon/package_writer.h"
#include "stand_ins/tarpon/runtime/control.h"
#include "stand_ins/tarpon/runtime/kel_control.h"
#include "tests/support/model_builder.h"
#include "tests/support/status_matchers.h"

namespace hardware::tarnex::qtx {
namespace {

using ::testing::IsEmpty;

static_assert(alignof(DSPKELInteropRunner) == 64);

class DSPKELInteropRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_OK_AND_ASSIGN(context_, DspContext::CreateWithDefaults(16, 0, 1, true, true));
    stand_in::control::ResetRuntimeCalls();
  }
  std::unique_ptr<DSPKELInteropRunner> Runner(const EmbeddedFile& library) {
    return std::make_unique<DSPKELInteropRunner>(context_.get(), library, "test_record",
                                                 graph_.data(), graph_.size(), 1, 3, false, false);
  }

  const std::string graph_ = "not yet registered";
  std::unique_ptr<DspContext> context_;
};

TEST_F(DSPKELInteropRunnerTest, ADspSideThatFailsTouchesNoAccelerator) {
  const testing::KernelLibrary garbage(std::string("not an image"));
  const std::unique_ptr<DSPKELInteropRunner> runner = Runner(garbage.record());
  EXPECT_THAT(runner->status(),
              StatusIs(absl::StatusCode::kInternal, "Failed to open library: test_kernel.lib"));
  EXPECT_THAT(stand_in::control::RuntimeCalls(), IsEmpty());
  EXPECT_EQ(runner->request_adapter(), nullptr);
}

// A graph that raises e to the power of each of its four inputs.
std::string ExpGraph() {
  test::ModelBuilder model;
  const int input = model.AddInput({1, 4});
  model.AddOperator(tflite::BuiltinOperator_EXP, {input}, {model.AddOutput({1, 4})});
  platforms::tarpon::api::ExecutableT executable;
  executable.batch_size = 1;
  executable.code = model.Build();
  const std::vector<uint8_t> package = stand_in::tarpon::WritePackage({executable});
  return std::string(package.begin(), package.end());
}

TEST_F(DSPKELInteropRunnerTest, TheDspDrivesTheAcceleratorThroughThePackedCommands) {
  const testing::KernelLibrary library(std::vector<std::string>{"test_replay", "test_record"});
  const std::string graph = ExpGraph();
  DSPKELInteropRunner runner(context_.get(), library.record(), "test_replay", graph.data(),
                             graph.size(), 1, 3, false, false);
  ASSERT_OK(runner.status());
  const HyxBufferDescriptor commands[] = {{runner.acquire_command_buffer(), 0, 0, true},
                                          {runner.inference_command_buffer(), 0, 0, true},
                                          {runner.release_command_buffer(), 0, 0, true}};
  ASSERT_OK(runner.SetBuffers(commands, 3));

  const int acquisitions = stand_in::control::RuntimeWakeLockAcquisitions();
  // Each run acquires the kernel's own wakelock, which the kernel gives back. The host's timed
  // wakelock from the connection is held too unless its one-second delay ran out on a slow
  // machine, in which case the run takes it again.
  ASSERT_OK(runner.Run());
  const int after_first = stand_in::control::RuntimeWakeLockAcquisitions();
  EXPECT_GE(after_first, acquisitions + 1);
  EXPECT_LE(after_first, acquisitions + 2);
  EXPECT_LE(stand_in::control::HeldRuntimeWakeLocks(), 1);
  ASSERT_OK(runner.Run());
  EXPECT_GE(stand_in::control::RuntimeWakeLockAcquisitions(), after_first + 1);
  EXPECT_LE(stand_in::control::RuntimeWakeLockAcquisitions(), after_first + 2);
  EXPECT_LE(stand_in::control::HeldRuntimeWakeLocks(), 1);

  // The accelerator wrote its output where the DSP reads it: e to the power of each input.
  ASSERT_OK_AND_ASSIGN(HyxCapi_Buffer* const input, runner.request_adapter()->GetDspInputBuffer(0));
  ASSERT_OK_AND_ASSIGN(HyxCapi_Buffer* const output,
                       runner.request_adapter()->GetDspOutputBuffer(0));
  DSPRunner recorder(context_.get(), library.record(), "test_record", 1, -1, false);
  const HyxBufferDescriptor seen[] = {{input, 0, 0, true}, {output, 0, 0, true}};
  ASSERT_OK(recorder.SetBuffers(seen, 2));
  stand_in::control::TakeKernelRuns();
  ASSERT_OK(recorder.Run());
  const std::vector<stand_in::control::KernelRun> runs = stand_in::control::TakeKernelRuns();
  ASSERT_EQ(runs.size(), 1u);
  float in[4];
  float out[4];
  ASSERT_GE(runs[0].buffers[0].size(), sizeof in);
  ASSERT_GE(runs[0].buffers[1].size(), sizeof out);
  std::memcpy(in, runs[0].buffers[0].data(), sizeof in);
  std::memcpy(out, runs[0].buffers[1].data(), sizeof out);
  for (int i = 0; i < 4; ++i) {
    if (std::isnan(in[i])) {
      EXPECT_TRUE(std::isnan(out[i]));
    } else {
      EXPECT_FLOAT_EQ(out[i], std::exp(in[i])) << "input " << in[i];
    }
  }
}

TEST_F(DSPKELInteropRunnerTest, AGraphTheAcceleratorRefusesFailsTheRunner) {
  const testing::KernelLibrary library(std::vector<std::string>{"test_record"});
  const std::unique_ptr<DSPKELInteropRunner> runner = Runner(library.record());
  EXPECT_THAT(runner->status(), StatusIs(absl::StatusCode::kInvalidArgument));
  // Runs are refused, with the same error, and hold nothing.
  EXPECT_THAT(runner->Run(), StatusIs(absl::StatusCode::kInvalidArgument));
  EXPECT_THAT(runner->RunAsync().Get(), StatusIs(absl::StatusCode::kInvalidArgument));
  EXPECT_EQ(runner->request_adapter(), nullptr);
}

}  // namespace
}  // namespace hardware::tarnex::qtx
