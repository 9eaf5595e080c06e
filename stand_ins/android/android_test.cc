/*
 * Checks the substitutes for Android's system properties and trace sections through the platform's
 * own C calls.
 */
#include <android/trace.h>
#include <sys/system_properties.h>

#include "gmock/gmock.h"
#include "stand_ins/android/scoped_property.h"
#include "stand_ins/android/trace_capture.h"

namespace stand_in::control {
namespace {

std::string Property(const char* name) {
  char value[PROP_VALUE_MAX];
  return std::string(value, __system_property_get(name, value));
}

TEST(AndroidStandInTest, PropertiesComeFromTheEnvironmentOrAScope) {
  // Must come before the first property access, because the environment is read only once. Only
  // the first '=' separates, so b becomes "x=y".
  setenv("STAND_IN_PROPERTIES", "a=1,b=x=y", 1);
  EXPECT_EQ(Property("b"), "x=y");
  EXPECT_EQ(Property("absent"), "");
  {
    const ScopedProperty too_long("a", std::string(200, 'z'));
    // PROP_VALUE_MAX is 92 and includes the closing zero byte, which leaves 91 characters.
    EXPECT_EQ(Property("a"), std::string(91, 'z'));
  }
  EXPECT_EQ(Property("a"), "1");
}

TEST(AndroidStandInTest, TraceSectionsNest) {
  const TraceCapture trace;
  ATrace_beginSection("a");
  ATrace_beginSection("b");
  ATrace_endSection();
  ATrace_beginSection("c");
  EXPECT_THAT(trace.Sections(), testing::ElementsAre("a", "a > b", "a > c"));
  EXPECT_EQ(TraceCapture::Depth(), 2);
}

}  // namespace
}  // namespace stand_in::control
