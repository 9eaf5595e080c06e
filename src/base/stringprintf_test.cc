/*
 * Checks formatting around the buffer limit and appending a string to itself.
 */
#include "base/stringprintf.h"

#include "absl/strings/str_cat.h"
#include "gtest/gtest.h"

namespace {

TEST(StringPrintfTest, FormatsOnBothSidesOfItsBufferSize) {
  // With the digit added, 1022 gives 1023 characters, the longest single-pass result; 1023 needs
  // the second pass.
  for (const size_t length : {0, 1022, 1023, 5000}) {
    const std::string filler(length, 'x');
    EXPECT_EQ(StringPrintf("%s%d", filler.c_str(), 7), filler + "7");

    std::string text = filler;
    StringAppendF(&text, "-%s", text.c_str());
    EXPECT_EQ(text, absl::StrCat(filler, "-", filler));
  }
}

}  // namespace
