#include "hardware/tarnex/lintel/software/hyx/capi/hyx_capi_loader.h"

#include <dlfcn.h>

#include <string>

#include "gmock/gmock.h"
#include "stand_ins/android/log_capture.h"
#include "stand_ins/monitor/monitor.h"
#include "tests/support/status_matchers.h"

namespace hardware::tarnex::hyx {
namespace {

using ::stand_in::control::CallLog;
using ::stand_in::control::LogCapture;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::FieldsAre;
using ::testing::HasSubstr;

bool IsMapped(const char* library) {
  void* const handle = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

TEST(HyxCapiLoaderTest, LoadsOnceAndUnloadsWithTheLastRelease) {
  const CallLog calls;
  ASSERT_EQ(HyxCapi_Initialize(), 0);
  ASSERT_EQ(HyxCapi_Initialize(), 0);
  EXPECT_EQ(calls.Details("HyxCapi_Internal_Initialize"), std::vector<std::string>{"0"});
  ASSERT_NE(HyxCapi().HyxCapi_CreateRuntime, nullptr);

  EXPECT_EQ(HyxCapi_Release(), 0);
  EXPECT_TRUE(IsMapped("libhyx.so"));
  const LogCapture log;
  EXPECT_EQ(HyxCapi_Release(), 0);
  EXPECT_FALSE(IsMapped("libhyx.so"));
  EXPECT_TRUE(log.Contains("Unloaded libhyx.so"));

  // A new load binds afresh.
  ASSERT_EQ(HyxCapi_Initialize(), 0);
  EXPECT_EQ(calls.Count("HyxCapi_Internal_Initialize"), 2);
  EXPECT_EQ(HyxCapi_Release(), 0);
}

TEST(HyxCapiLoaderTest, ReleaseWithoutALoadFails) {
  const LogCapture log;
  EXPECT_EQ(HyxCapi_Release(), 1);
  EXPECT_TRUE(log.Contains("HyxCapi_Release: Must call HyxCapi_Initialize first."));
}

TEST(HyxCapiLoaderTest, RefusesARuntimeThatCannotBeUsed) {
  struct Case {
    const char* library;
    const char* error;
  };
  const Case cases[] = {
      {"libhyx_absent.so", "libhyx_absent.so: cannot open shared object file"},
      {"libhyx_without_HyxCapi_GetVersion.so", "Error loading HyxCapi_GetVersion"},
      {"libhyx_without_HyxCapi_Internal_Initialize.so",
       "Error loading HyxCapi_Internal_Initialize"},
      // The client calls it, so the runtime is useless without it.
      {"libhyx_without_HyxCapi_RunSync.so", "Error loading HyxCapi_RunSync"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    const LogCapture log;
    EXPECT_EQ(internal::HyxCapi_InitializeFrom(c.library), 1);
    EXPECT_THAT(log.Lines(),
                Contains(FieldsAre(6, "native", AllOf(HasSubstr(c.error), HasStatusTrace()))));
    EXPECT_FALSE(IsMapped(c.library));
    EXPECT_EQ(HyxCapi_Release(), 1);  // Nothing was loaded.
  }
}

TEST(HyxCapiLoaderTest, ARuntimeThatRefusesToStartIsTriedAgain) {
  CallLog calls;
  calls.FailNext("HyxCapi_Internal_Initialize");
  {
    const LogCapture log;
    EXPECT_EQ(HyxCapi_Initialize(), 1);
    EXPECT_TRUE(log.Contains("HyxCapi_Internal_Initialize failed"));
  }
  EXPECT_FALSE(IsMapped("libhyx.so"));
  ASSERT_EQ(HyxCapi_Initialize(), 0);
  EXPECT_EQ(calls.Count("HyxCapi_Internal_Initialize"), 2);
  EXPECT_EQ(HyxCapi_Release(), 0);
}

}  // namespace
}  // namespace hardware::tarnex::hyx
