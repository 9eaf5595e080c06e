/*
 * Checks the embedded time zone's record against the bytes it describes. The digest is compared
 * with the output of the md5sum command, which the test machine must therefore have.
 */
#include "base/embedded_file.h"

#include <fstream>

#include "absl/strings/escaping.h"
#include "gmock/gmock.h"
#include "tests/support/process.h"

namespace {

TEST(EmbeddedFileTest, RecordDescribesItsBytes) {
  ASSERT_EQ(EmbeddedZoneInfoFileCount(), 1u);
  const EmbeddedFile& file = *EmbeddedZoneInfoFileToc();
  EXPECT_STREQ(file.name, "America/Los_Angeles");
  EXPECT_EQ(std::string_view(file.data, 5), "TZif2");
  EXPECT_EQ(reinterpret_cast<uintptr_t>(file.data) % 16, 0u);

  const test::TempDirectory directory;
  // The temporary stream closes at the end of this statement, so md5sum reads a complete file.
  std::ofstream(directory / "copy").write(file.data, file.size);
  const std::string digest(std::begin(file.digest), std::end(file.digest));
  EXPECT_THAT(test::RunCommand("md5sum " + directory / "copy").output,
              testing::StartsWith(absl::BytesToHexString(digest)));
}

}  // namespace
