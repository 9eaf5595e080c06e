#include "vora/base/hardware.h"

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

// Each case runs in a process of its own, so each sees its own first read.
TEST_P(HardwareTest, KnowsTheTwoPhonesAndKeepsItsFirstAnswer) {
  const LogCapture log;
  {
    const ScopedProperty property("ro.hardware", GetParam().hardware);
    EXPECT_EQ(IsPeltaOrQuoin(), GetParam().supported);
    EXPECT_EQ(GetHardwareName(), GetParam().hardware);
  }
  const ScopedProperty changed("ro.hardware", "pelta");
  EXPECT_EQ(IsPeltaOrQuoin(), GetParam().supported);
  EXPECT_EQ(GetHardwareName(), GetParam().hardware);
  EXPECT_EQ(log.Count("__system_property_get:ro.hardware="), *GetParam().hardware ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Devices, HardwareTest,
                         testing::Values(Case{"pelta", true}, Case{"quoin", true},
                                         Case{"peltaX", false}, Case{"pelt", false},
                                         Case{"", false}));

}  // namespace
}  // namespace vora
