#include "hardware/tarnex/qtx/dsp/dsp_context.h"

#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "hardware/tarnex/qtx/dsp/dsp_testing.h"
#include "stand_ins/android/log_capture.h"
#include "stand_ins/monitor/monitor.h"
#include "tests/support/process.h"
#include "tests/support/status_matchers.h"

namespace hardware::tarnex::qtx {
namespace {

using ::stand_in::control::CallLog;
using ::stand_in::control::LiveObjects;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(DspContextTest, ConfiguresTheDeviceAndReleasesAllBeforeUnloading) {
  CallLog calls;
  for (const bool shared : {true, false}) {
    SCOPED_TRACE(shared);
    calls.Clear();
    int threads_with_device = 0;
    {
      ASSERT_OK_AND_ASSIGN(std::unique_ptr<DspContext> context,
                           DspContext::CreateWithDefaults(16, 0, 1, true, shared));
      threads_with_device = test::SettledThreadCount();
      EXPECT_NE(context->device(), nullptr);
      EXPECT_EQ(context->core_count(), 1u);
      EXPECT_THAT(calls.Details("HyxCapi_DeviceSpec_SetStackSize"), ElementsAre("16"));
      EXPECT_THAT(calls.Details("HyxCapi_DeviceSpec_SetSharedMemoryKBPerCore"),
                  ElementsAre("1024"));
      EXPECT_THAT(calls.Details("HyxCapi_DeviceSpec_SetPrivateMemoryKBPerCore"), ElementsAre("64"));
      EXPECT_THAT(calls.Details("HyxCapi_DeviceSpec_SetCacheableSharedMemoryKBAllCores"),
                  ElementsAre("1536"));
      EXPECT_EQ(calls.Count("HyxCapi_SetSharedVirtualDeviceSpec"), shared ? 1 : 0);
      EXPECT_EQ(calls.Count("HyxCapi_CreateSharedVirtualDevice"), shared ? 1 : 0);
      EXPECT_EQ(calls.Count("HyxCapi_CreateDevice"), shared ? 0 : 1);
    }
    EXPECT_FALSE(testing::RuntimeIsLoaded());
    EXPECT_TRUE(test::ThreadCountBecomes(threads_with_device - 1));  // The device's kernel thread.
    EXPECT_THAT(LiveObjects(), IsEmpty());
    std::vector<std::string> releases;
    for (const stand_in::control::Call& call : calls.Calls()) {
      if (call.function.rfind("HyxCapi_Release", 0) == 0) releases.push_back(call.function);
    }
    EXPECT_THAT(releases, ElementsAre("HyxCapi_ReleaseDeviceSpec", "HyxCapi_ReleaseDevice",
                                      "HyxCapi_ReleaseRuntime"));
  }
}

TEST(DspContextTest, ContextsShareOneLoad) {
  const CallLog calls;
  auto first = DspContext::CreateWithDefaults(16, 0, 1, true, true);
  auto second = DspContext::CreateWithDefaults(16, 0, 1, true, false);
  ASSERT_OK(first);
  ASSERT_OK(second);
  EXPECT_EQ(calls.Count("HyxCapi_Internal_Initialize"), 1);
  first->reset();
  EXPECT_TRUE(testing::RuntimeIsLoaded());
  second->reset();
  EXPECT_FALSE(testing::RuntimeIsLoaded());
}

TEST(DspContextTest, ContextsComeAndGoOnManyThreads) {
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 20; ++i) {
        absl::StatusOr<std::unique_ptr<DspContext>> context =
            DspContext::CreateWithDefaults(16, 0, 1, true, true);
        ASSERT_OK(context);
        EXPECT_EQ((*context)->core_count(), 1u);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(testing::RuntimeIsLoaded());
  EXPECT_THAT(LiveObjects(), IsEmpty());
}

TEST(DspContextTest, AsksTheRuntimeForTheCoreCountEveryTime) {
  const CallLog calls;
  ASSERT_OK_AND_ASSIGN(std::unique_ptr<DspContext> context,
                       DspContext::CreateWithDefaults(16, 0, 1, true, true));
  context->core_count();
  context->core_count();
  EXPECT_EQ(calls.Count("HyxCapi_DeviceSpec_GetCoreCount"), 2);
}

TEST(DspContextTest, AFailedCreationLeavesNothingBehind) {
  struct Case {
    const char* failing;
    bool shared;
    absl::StatusCode code;
    const char* message;
  };
  const Case cases[] = {
      {"HyxCapi_Internal_Initialize", true, absl::StatusCode::kUnavailable,
       "Failed to init hyx capi."},
      {"HyxCapi_CreateRuntime", true, absl::StatusCode::kResourceExhausted,
       "Create HyxCapi_Runtime failed"},
      {"HyxCapi_CreateDeviceSpec", true, absl::StatusCode::kResourceExhausted,
       "Create HyxCapi_DeviceSpec failed"},
      {"HyxCapi_SetSharedVirtualDeviceSpec", true, absl::StatusCode::kInternal,
       "Failed to set device spec to virtual device."},
      {"HyxCapi_CreateSharedVirtualDevice", true, absl::StatusCode::kResourceExhausted,
       "Create HyxCapi_Device failed"},
      {"HyxCapi_CreateDevice", false, absl::StatusCode::kResourceExhausted,
       "Create HyxCapi_Device failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    CallLog calls;
    calls.FailNext(c.failing);
    const stand_in::control::LogCapture log;
    EXPECT_THAT(DspContext::CreateWithDefaults(16, 0, 1, true, c.shared),
                StatusIs(c.code, c.message));
    EXPECT_EQ(calls.Failed(), c.failing);
    EXPECT_FALSE(testing::RuntimeIsLoaded());
    EXPECT_THAT(LiveObjects(), IsEmpty());
    EXPECT_FALSE(log.Contains("Failed to release hyx capi."));
  }
}

}  // namespace
}  // namespace hardware::tarnex::qtx
