/*
 * Checks the "file" error space through its public interface: that the registry finds it by name,
 * that codes give the expected text and canonical code, and that a status built from the space can
 * be taken apart again.
 */
#include "file/base/file_error_space.h"

#include "absl/status/status.h"
#include "gmock/gmock.h"
#include "util/error_space_status.h"

namespace file {
namespace {

using ::absl::StatusCode;

// Compares addresses: the registry must hand out the same object as FileErrorSpace().
TEST(FileErrorSpaceTest, IsRegisteredAsFile) {
  EXPECT_EQ(util::ErrorSpace::Find("file"), FileErrorSpace());
  EXPECT_EQ(FileErrorSpace()->SpaceName(), "file");
}

TEST(FileErrorSpaceTest, MapsEveryCode) {
  struct Case {
    int code;
    const char* text;
    StatusCode canonical;
  };
  // Codes 0 to 16 are the whole table; 17 is the first beyond it. The negative codes check that
  // the index conversion does not wrap into the table. The smallest int is written as a
  // subtraction because 2147483648 does not fit in an int.
  const Case kCases[] = {
      {0, "no error", StatusCode::kOk},
      {1, "invalid argument", StatusCode::kInvalidArgument},
      {2, "deadline exceeded", StatusCode::kDeadlineExceeded},
      {3, "not found", StatusCode::kNotFound},
      {4, "already exists", StatusCode::kAlreadyExists},
      {5, "permission denied", StatusCode::kPermissionDenied},
      {6, "wrong type", StatusCode::kFailedPrecondition},
      {7, "directory is not empty", StatusCode::kFailedPrecondition},
      {8, "out of space", StatusCode::kResourceExhausted},
      {9, "past end of file", StatusCode::kOutOfRange},
      {10, "unknown error", StatusCode::kUnknown},
      {11, "operation is not supported", StatusCode::kUnimplemented},
      {12, "internal error", StatusCode::kInternal},
      {13, "temporary error", StatusCode::kUnavailable},
      {14, "data loss", StatusCode::kDataLoss},
      {15, "error occurred but not propagated correctly to fileop.", StatusCode::kUnknown},
      {16, "failed precondition", StatusCode::kFailedPrecondition},
      {17, "Unknown error code: 17", StatusCode::kUnknown},
      {-1, "Unknown error code: -1", StatusCode::kUnknown},
      {-2147483647 - 1, "Unknown error code: -2147483648", StatusCode::kUnknown},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(FileErrorSpace()->String(c.code), c.text);
    EXPECT_EQ(FileErrorSpace()->CanonicalCode(c.code), c.canonical) << c.code;
  }
}

// The status starts as UNKNOWN, but code 3 is "not found" in this space, so its canonical code
// becomes NOT_FOUND. Space and code must survive the round trip, and the text must join space
// name, code text and message.
TEST(FileErrorSpaceTest, NamesTheCodeOfAStatus) {
  const absl::Status status =
      util::StatusInErrorSpace(absl::UnknownError("gone"), util::ErrorSpace::Find("file"), 3);
  EXPECT_EQ(status.code(), StatusCode::kNotFound);
  const util::ErrorSpaceAndCode found = util::RetrieveErrorSpaceAndCode(status);
  EXPECT_EQ(found.space, FileErrorSpace());
  EXPECT_EQ(found.code, 3);
  EXPECT_THAT(util::ErrorSpaceStatusString(status), ::testing::StartsWith("file::not found: gone"));
}

}  // namespace
}  // namespace file
