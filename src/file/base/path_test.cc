/*
 * Checks joining, splitting and cleaning of paths as pure string functions, from tables of inputs
 * and expected results.
 */
#include "file/base/path.h"

#include "gtest/gtest.h"

namespace file {
namespace {

TEST(PathTest, JoinsWithOneSlashAtTheSeam) {
  // At most one slash is dropped at the seam, so "a/" and "//b" give "a//b". An empty side adds no
  // slash.
  const char* const kCases[][3] = {{"a", "b", "a/b"},  {"a/", "/b", "a/b"}, {"a/", "//b", "a//b"},
                                   {"a", "/b", "a/b"}, {"/", "b", "/b"},    {"", "/b", "/b"},
                                   {"a/", "", "a/"}};
  for (const auto& [a, b, joined] : kCases) EXPECT_EQ(JoinPath(a, b), joined);
}

TEST(PathTest, SplitsAtTheLastSlash) {
  const char* const kCases[][3] = {
      {"/x", "/", "x"}, {"x", "", "x"}, {"a/", "a", ""}, {"a/b/c", "a/b", "c"}, {"", "", ""}};
  for (const auto& [path, directory, name] : kCases) {
    EXPECT_EQ(Dirname(path), directory);
    EXPECT_EQ(Basename(path), name);
  }
}

TEST(PathTest, Cleans) {
  // In "a/../.." the first ".." cancels "a" and the second has nothing left to cancel, so it
  // stays. At the root it is dropped instead.
  const char* const kCases[][2] = {{"//a//b/./../c/", "/a/c"},
                                   {"a/../..", ".."},
                                   {"/..", "/"},
                                   {"", "."},
                                   {"./", "."},
                                   {"/../a", "/a"},
                                   {"../../a", "../../a"},
                                   {"a/b/../../../c", "../c"}};
  for (const auto& [path, clean] : kCases) EXPECT_EQ(CleanPath(path), clean);
}

}  // namespace
}  // namespace file
