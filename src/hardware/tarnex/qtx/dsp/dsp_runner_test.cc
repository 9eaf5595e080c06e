#include "hardware/tarnex/qtx/dsp/dsp_runner.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "absl/synchronization/notification.h"
#include "gmock/gmock.h"
#include "hardware/tarnex/lintel/software/hyx/capi/hyx_capi_loader.h"
#include "hardware/tarnex/qtx/dsp/dsp_testing.h"
#include "stand_ins/hyx/control.h"
#include "stand_ins/hyx/kernel_image.h"
#include "stand_ins/monitor/monitor.h"
#include "tests/support/status_matchers.h"

namespace hardware::tarnex::qtx {
namespace {

using ::hardware::tarnex::hyx::HyxCapi;
using ::stand_in::control::CallLog;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kFunction[] = "test_record";

// What the recording kernel saw on each run since the last call.
std::vector<std::vector<std::string>> KernelRuns() {
  std::vector<std::vector<std::string>> runs;
  for (stand_in::control::KernelRun& run : stand_in::control::TakeKernelRuns()) {
    runs.push_back(std::move(run.buffers));
  }
  return runs;
}

class DSPRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_OK_AND_ASSIGN(context_, DspContext::CreateWithDefaults(16, 0, 1, true, true));
    KernelRuns();
  }
  void TearDown() override {
    EXPECT_EQ(calls_.Count("HyxCapi_AcquireWakelock"), calls_.Count("HyxCapi_ReleaseWakelock"));
  }

  std::unique_ptr<DSPRunner> Runner(bool use_wakelock = true) {
    return std::make_unique<DSPRunner>(context_.get(), library_.record(), kFunction, 1, -1,
                                       use_wakelock);
  }

  CallLog calls_;
  const testing::KernelLibrary library_{std::vector<std::string>{"other", kFunction}};
  std::unique_ptr<DspContext> context_;
};

TEST_F(DSPRunnerTest, RunsTheFunctionOnItsBuffersInOrder) {
  const testing::MemoryFile file("frame");
  char host[] = "host";
  char block[] = "block";
  ASSERT_OK_AND_ASSIGN(ScopedHyxObject<HyxCapi_Buffer> imported,
                       ImportHostBuffer(context_->device(), block, 5));
  const std::unique_ptr<DSPRunner> runner = Runner();
  ASSERT_OK(runner->status());
  const HyxBufferDescriptor descriptors[] = {
      {file.fd(), 5, 3, true}, {host, 4, 0, true}, {imported.get(), 0, 0, true}};
  ASSERT_OK(runner->SetBuffers(descriptors, 3));

  EXPECT_OK(runner->Run());
  EXPECT_OK(runner->Run(5));
  EXPECT_THAT(calls_.Details("HyxCapi_RunSync"), ElementsAre("power state 3", "power state 5"));
  EXPECT_EQ(calls_.Count("HyxCapi_AcquireWakelock"), 2);
  const std::vector<std::string> seen = {"frame", "host", "block"};
  EXPECT_THAT(KernelRuns(), ElementsAre(seen, seen));
}

TEST_F(DSPRunnerTest, TheDspSeesABufferAsOfItsLastFlush) {
  const testing::MemoryFile file("frame");
  char host[] = "host";
  char block[] = "block";
  ASSERT_OK_AND_ASSIGN(ScopedHyxObject<HyxCapi_Buffer> flushed,
                       ImportHostBuffer(context_->device(), block, 5));
  const std::unique_ptr<DSPRunner> runner = Runner();
  const HyxBufferDescriptor descriptors[] = {
      {file.fd(), 5, 3, true}, {host, 4, 0, true}, {flushed.get(), 0, 0, true}};
  ASSERT_OK(runner->SetBuffers(descriptors, 3));

  file.Write("FRAME");
  host[0] = 'H';
  block[0] = 'B';
  ASSERT_OK(runner->Run());
  ASSERT_EQ(HyxCapi().HyxCapi_Buffer_Flush(flushed.get()), 0);
  ASSERT_OK(runner->Run());
  EXPECT_THAT(KernelRuns(), ElementsAre(ElementsAre("FRAME", "Host", "block"),
                                        ElementsAre("FRAME", "Host", "Block")));
}

TEST_F(DSPRunnerTest, ReportsWhyItCouldNotBeBuilt) {
  struct Case {
    const char* name;
    uint8_t cores;
    std::string image;
    const char* function;
    const char* failing;
    absl::StatusCode code;
    const char* message;
  };
  const std::string image = stand_in::hyx::KernelLibraryImage({kFunction});
  const Case cases[] = {
      {"cores", 2, image, kFunction, "", absl::StatusCode::kInternal,
       "Core count is higher than expected: 2 > 1"},
      {"garbage", 1, "not an image", kFunction, "", absl::StatusCode::kInternal,
       "Failed to open library: test_kernel.lib"},
      {"truncated", 1, image.substr(0, image.size() - 8), kFunction, "",
       absl::StatusCode::kInternal, "Failed to open library: test_kernel.lib"},
      {"unnamed", 1, image, "absent", "", absl::StatusCode::kInternal,
       "Failed to get function: absent"},
      {"spec", 1, image, kFunction, "HyxCapi_CreateExecutionSpec", absl::StatusCode::kInternal,
       "Failed to create execution spec."},
      {"wakelock", 1, image, kFunction, "HyxCapi_CreateWakelockDescriptor",
       absl::StatusCode::kResourceExhausted, "Create HyxCapi_WakeLock failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls_.Clear();
    if (*c.failing != '\0') calls_.FailNext(c.failing);
    const testing::KernelLibrary library(c.image);
    {
      const DSPRunner runner(context_.get(), library.record(), c.function, c.cores, 8, true);
      EXPECT_THAT(runner.status(), StatusIs(c.code, c.message));
      EXPECT_EQ(calls_.Failed(), c.failing);
    }
    if (c.cores > 1) {
      EXPECT_EQ(calls_.Count("HyxCapi_OpenNamedLibraryFromBuffer"), 0);
    }
    // Only the context's own objects are left.
    EXPECT_EQ(stand_in::control::LiveObjects().size(), 3u);
  }
}

TEST_F(DSPRunnerTest, AFailedRunIsReportedAndLeavesTheRunnerReady) {
  struct Case {
    const char* failing;
    absl::StatusCode code;
    const char* message;
    int runs;
  };
  const Case cases[] = {
      {"HyxCapi_CreateRequest", absl::StatusCode::kResourceExhausted,
       "Create HyxCapi_Request failed", 0},
      {"HyxCapi_AcquireWakelock", absl::StatusCode::kInternal, "HyxCapi_AcquireWakelock failed: 1.",
       0},
      {"HyxCapi_RunSync", absl::StatusCode::kInternal, "Failed to run sync: 1.", 1},
  };
  const std::unique_ptr<DSPRunner> runner = Runner();
  ASSERT_OK(runner->SetBuffers(nullptr, 0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    calls_.Clear();
    calls_.FailNext(c.failing);
    EXPECT_THAT(runner->Run(), StatusIs(c.code, c.message));
    EXPECT_EQ(calls_.Count("HyxCapi_RunSync"), c.runs);
    EXPECT_OK(runner->Run());
    EXPECT_EQ(stand_in::control::LiveObjects().count("HyxCapi_Request"), 0u);
  }
  EXPECT_THAT(KernelRuns(), ElementsAre(IsEmpty(), IsEmpty(), IsEmpty()));

  // Giving the wakelock back is checked after a run that went well.
  calls_.FailNext("HyxCapi_ReleaseWakelock");
  EXPECT_THAT(runner->Run(),
              StatusIs(absl::StatusCode::kInternal, "HyxCapi_ReleaseWakelock failed: 1."));
  EXPECT_EQ(KernelRuns().size(), 1u);
}

TEST_F(DSPRunnerTest, AWakelockThatCouldNotGoBackGoesBackBeforeTheNextRun) {
  const std::unique_ptr<DSPRunner> runner = Runner();
  ASSERT_OK(runner->SetBuffers(nullptr, 0));
  calls_.FailNext("HyxCapi_ReleaseWakelock");
  EXPECT_THAT(runner->Run(),
              StatusIs(absl::StatusCode::kInternal, "HyxCapi_ReleaseWakelock failed: 1."));
  // The runtime still counts the wakelock as held, and refuses to hand it out again.
  calls_.Clear();
  EXPECT_OK(runner->Run());
  EXPECT_OK(runner->Run());
  EXPECT_EQ(calls_.Count("HyxCapi_AcquireWakelock"), 2);
  EXPECT_EQ(calls_.Count("HyxCapi_ReleaseWakelock"), 3);
  EXPECT_EQ(KernelRuns().size(), 3u);
  calls_.Clear();  // One release more than acquisitions, by design.
}

TEST_F(DSPRunnerTest, WithoutTheWakelockRunsTouchNone) {
  const std::unique_ptr<DSPRunner> runner = Runner(/*use_wakelock=*/false);
  ASSERT_OK(runner->SetBuffers(nullptr, 0));
  EXPECT_OK(runner->Run());
  EXPECT_EQ(calls_.Count("HyxCapi_CreateWakelockDescriptor"), 1);
  EXPECT_EQ(calls_.Count("HyxCapi_AcquireWakelock") + calls_.Count("HyxCapi_ReleaseWakelock"), 0);
}

TEST_F(DSPRunnerTest, ReplacesBuffersAndRefusesReleasedOnes) {
  char first[] = "one";
  char second[] = "two";
  const std::unique_ptr<DSPRunner> runner = Runner();
  const HyxBufferDescriptor descriptors[] = {{first, 3, 0, true}, {-1, 3, 3, true}};
  EXPECT_THAT(runner->SetBuffers(descriptors, 2), StatusIs(absl::StatusCode::kResourceExhausted));
  ASSERT_OK(runner->Run());  // With the buffer set before the failing one.
  EXPECT_THAT(KernelRuns(), ElementsAre(ElementsAre("one")));

  for (const int index : {-1, 1}) {
    EXPECT_THAT(runner->SetBuffer(index, nullptr),
                StatusIs(absl::StatusCode::kInternal, "The input index is out of range."));
  }
  {
    ASSERT_OK_AND_ASSIGN(ScopedHyxObject<HyxCapi_Buffer> replacement,
                         ImportHostBuffer(context_->device(), second, 3));
    ASSERT_OK(runner->SetBuffer(0, replacement.get()));
    ASSERT_OK(runner->Run());
    EXPECT_THAT(KernelRuns(), ElementsAre(ElementsAre("two")));
  }
  EXPECT_THAT(runner->Run(), StatusIs(absl::StatusCode::kInternal, "Failed to run sync: 3."));
}

TEST_F(DSPRunnerTest, AnAsynchronousRunGivesTheSynchronousRunsResult) {
  char host[] = "host";
  const std::unique_ptr<DSPRunner> runner = Runner();
  const HyxBufferDescriptor descriptors[] = {{host, 4, 0, true}};
  ASSERT_OK(runner->SetBuffers(descriptors, 1));

  EXPECT_OK(runner->RunAsync().Get());
  EXPECT_OK(runner->RunAsync(5).Get());
  calls_.FailNext("HyxCapi_RunSync");
  EXPECT_THAT(runner->RunAsync().Get(),
              StatusIs(absl::StatusCode::kInternal, "Failed to run sync: 1."));
  calls_.FailNext("HyxCapi_ReleaseWakelock");
  EXPECT_THAT(runner->RunAsync(6).Get(),
              StatusIs(absl::StatusCode::kInternal, "HyxCapi_ReleaseWakelock failed: 1."));
  EXPECT_THAT(calls_.Details("HyxCapi_RunSync"),
              ElementsAre("power state 3", "power state 5", "power state 3", "power state 6"));
  EXPECT_THAT(KernelRuns(),
              ElementsAre(ElementsAre("host"), ElementsAre("host"), ElementsAre("host")));
}

// A derived runner's Run is the one that runs, on another thread, even when nobody waits.
class NotifyingRunner : public DSPRunner {
 public:
  using DSPRunner::DSPRunner;
  absl::Status Run(int power_state) override {
    thread_ = std::this_thread::get_id();
    absl::Status status = DSPRunner::Run(power_state);
    ran_.Notify();
    return status;
  }
  std::thread::id thread_;
  absl::Notification ran_;
};

TEST_F(DSPRunnerTest, AnAsynchronousRunUsesTheDerivedRunAndNeedsNoWaiter) {
  NotifyingRunner runner(context_.get(), library_.record(), kFunction, 1, -1, true);
  ASSERT_OK(runner.SetBuffers(nullptr, 0));
  runner.RunAsync(4);  // The future is dropped at once.
  runner.ran_.WaitForNotification();
  EXPECT_NE(runner.thread_, std::this_thread::get_id());
  EXPECT_THAT(calls_.Details("HyxCapi_RunSync"), ElementsAre("power state 4"));
}

TEST_F(DSPRunnerTest, AFailedFlushReleasesTheImport) {
  char block[8] = {};
  calls_.FailNext("HyxCapi_Buffer_Flush");
  EXPECT_THAT(ImportHostBuffer(context_->device(), block, 8),
              StatusIs(absl::StatusCode::kInternal, "HyxCapi_Buffer_Flush failed: 1"));
  EXPECT_EQ(stand_in::control::LiveObjects().count("HyxCapi_Buffer"), 0u);
}

}  // namespace
}  // namespace hardware::tarnex::qtx
