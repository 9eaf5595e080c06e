#include "vora/base/hardware.h"

#include "base/testing/fresh_process.h"
#include "gmock/gmock.h"
#include "stand_ins/android/log_capture.h"
#include "stand_ins/android/scoped_property.h"

namespace vora {
namespace {

using ::stand_in::control::LogCapture;
using ::stand_in::control::ScopedProperty;

struct Case {
  const char* hardware;
  bool supported;
};

class HardwareTest : public testing::TestWithParam<Case> {};

// The name is read once per process, so each case reads it in a process of its own.
TEST_P(HardwareTest, KnowsTheTwoPhonesAndKeepsItsFirstAnswer) {
  const Case expected = GetParam();
  test::InFreshProcess([&expected] {
    const LogCapture log;
    {
      const ScopedProperty property("ro.hardware", expected.hardware);
      EXPECT_EQ(IsPeltaOrQuoin(), expected.supported);
      EXPECT_EQ(GetHardwareName(), expected.hardware);
    }
    const ScopedProperty changed("ro.hardware", "pelta");
    EXPECT_EQ(IsPeltaOrQuoin(), expected.supported);
    EXPECT_EQ(GetHardwareName(), expected.hardware);
    EXPECT_EQ(log.Count("__system_property_get:ro.hardware="), *expected.hardware ? 1 : 0);
  });
}

INSTANTIATE_TEST_SUITE_P(Devices, HardwareTest,
                         testing::Values(Case{"pelta", true}, Case{"quoin", true},
                                         Case{"peltaX", false}, Case{"pelt", false},
                                         Case{"", false}));

}  // namespace
}  // namespace vora
