#include "vora/base/file_util.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>

#include "gmock/gmock.h"
#include "tests/support/process.h"
#include "tests/support/status_matchers.h"

namespace vora {
namespace {

void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

TEST(FileUtilTest, RecursivelyCreatesMissingLevels) {
  const test::TempDirectory temp;
  const std::string deep = temp / "a/b/c";
  ASSERT_OK(CreateDirectory(temp / "a"));

  EXPECT_OK(RecursivelyCreateDirectory(deep + "//"));
  EXPECT_TRUE(IsDirectory(temp / "a/b"));
  EXPECT_TRUE(IsDirectory(deep));
  EXPECT_OK(RecursivelyCreateDirectory(deep));
}

TEST(FileUtilTest, ReportsADirectoryThatCannotBeCreated) {
  const test::TempDirectory temp;
  WriteFile(temp / "file", "");
  EXPECT_THAT(RecursivelyCreateDirectory(temp / "file/a/b"),
              StatusIs(absl::StatusCode::kPermissionDenied, "Could not create directory"));
  EXPECT_THAT(CreateDirectory(temp.path()), StatusIs(absl::StatusCode::kPermissionDenied));
}

TEST(FileUtilTest, OnlyDirectoriesAreDirectories) {
  const test::TempDirectory temp;
  WriteFile(temp / "file", "x");
  const std::string socket_path = temp / "socket";
  const int socket_descriptor = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  socket_path.copy(address.sun_path, sizeof(address.sun_path) - 1);
  ASSERT_EQ(bind(socket_descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

  EXPECT_TRUE(IsDirectory(temp.path()));
  EXPECT_FALSE(IsDirectory(temp / "file"));
  EXPECT_FALSE(IsDirectory(socket_path));
  EXPECT_FALSE(IsDirectory(temp / "missing"));
  close(socket_descriptor);
}

TEST(FileUtilTest, ReadsWhatWasWritten) {
  const test::TempDirectory temp;
  const std::string bytes("cache\0data", 10);
  ASSERT_OK(WriteStringToFile(temp / "cache", bytes.data(), bytes.size()));
  EXPECT_THAT(ReadFileToString(temp / "cache"), IsOkAndHolds(bytes));
  EXPECT_EQ(GetFileSize(temp / "cache"), 10);

  ASSERT_OK(WriteStringToFile(temp / "cache", "", 0));
  EXPECT_THAT(ReadFileToString(temp / "cache"), IsOkAndHolds(""));
}

TEST(FileUtilTest, ReportsFailedReadsAndWrites) {
  const test::TempDirectory temp;
  EXPECT_THAT(ReadFileToString(temp / "missing"),
              StatusIs(absl::StatusCode::kNotFound, "Could not open file stream"));
  EXPECT_EQ(GetFileSize(temp / "missing"), -1);
  EXPECT_THAT(WriteStringToFile(temp / "missing/file", "x", 1),
              StatusIs(absl::StatusCode::kNotFound,
                       testing::StartsWith("Unable to open file for writing: ")));
  // The write itself is buffered; the device refuses it when the file is closed.
  EXPECT_THAT(WriteStringToFile("/dev/full", "x", 1),
              StatusIs(absl::StatusCode::kResourceExhausted, "Unable to write data to file"));
}

}  // namespace
}  // namespace vora
