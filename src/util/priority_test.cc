/*
 * Checks the accepted names, then a wrong case, a trailing space and an empty name.
 */
#include "util/priority.h"

#include "gmock/gmock.h"

namespace {

TEST(PriorityTest, ParsesTheThreeNamesExactly) {
  const struct {
    const char* name;
    bool known;
    int32_t priority;
  } kCases[] = {{"besteffort", true, 10}, {"expedited", true, 50}, {"assured", true, 100},
                {"Assured", false, -1},   {"assured ", false, -1}, {"", false, -1}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // No table entry has this value, so it reveals a write on failure.
    int32_t priority = -1;
    EXPECT_EQ(util::String2Priority(c.name, &priority), c.known);
    EXPECT_EQ(priority, c.priority);
  }
}

}  // namespace
