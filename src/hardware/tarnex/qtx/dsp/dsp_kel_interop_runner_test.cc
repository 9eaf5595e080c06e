#include "hardware/tarnex/qtx/dsp/dsp_kel_interop_runner.h"

#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "hardware/tarnex/qtx/dsp/dsp_testing.h"
#include "stand_ins/tarpon/runtime/control.h"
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

TEST_F(DSPKELInteropRunnerTest, AnAcceleratorThatCannotServeTheDspFailsTheRunner) {
  const testing::KernelLibrary library(std::vector<std::string>{"test_record"});
  const std::unique_ptr<DSPKELInteropRunner> runner = Runner(library.record());
  EXPECT_THAT(runner->status(), StatusIs(absl::StatusCode::kUnimplemented));
  // Runs are refused, with the same error, and hold nothing.
  EXPECT_THAT(runner->Run(), StatusIs(absl::StatusCode::kUnimplemented));
  EXPECT_THAT(runner->RunAsync().Get(), StatusIs(absl::StatusCode::kUnimplemented));
  EXPECT_EQ(stand_in::control::LiveRuntimeObjects("device"), 0);
}

}  // namespace
}  // namespace hardware::tarnex::qtx
