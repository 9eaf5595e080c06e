#include "platforms/tarpon/corvax_service/remote_corvax_client_wrapper.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "gmock/gmock.h"
#include "tests/support/process.h"
#include "tests/support/status_matchers.h"

namespace platforms::tarpon {
namespace {

// The client library is loaded once per process, so each test runs its checks again in a child that
// finds the test's client first. Answers whether this is that child.
bool InChildWithTestClient() {
  if (std::getenv("TEST_CLIENT_CHILD") != nullptr) return true;
  const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
  const test::CommandResult child = test::RunCommand(
      "TEST_CLIENT_CHILD=1 LD_LIBRARY_PATH=" CLIENT_DIR ":$LD_LIBRARY_PATH /proc/" +
      std::to_string(getpid()) + "/exe --gtest_filter=*." + test);
  EXPECT_EQ(child.exit_code, 0) << child.output;
  EXPECT_THAT(child.output, testing::HasSubstr("[  PASSED  ] 1 test")) << child.output;
  return false;
}

TEST(RemoteCorvaxClientWrapperTest, CallsTheClientsEntryPoints) {
  if (!InChildWithTestClient()) return;
  ASSERT_OK_AND_ASSIGN(CorvaxClientWrapper * client, RemoteCorvaxClientWrapper::Get());
  ASSERT_OK_AND_ASSIGN(CorvaxClientWrapper * again, RemoteCorvaxClientWrapper::Get());
  EXPECT_EQ(client, again);

  ASSERT_OK_AND_ASSIGN(const int fd, client->GetCorvaxFd());
  EXPECT_EQ(close(fd), 0);
  int minor = 0;
  EXPECT_THAT(client->GetCorvaxClientVersion(&minor), IsOkAndHolds(3));
  EXPECT_EQ(minor, 1);
  EXPECT_THAT(
      client->GetConverterOpFilterVersion(),
      StatusIs(absl::StatusCode::kUnavailable, "Unable to dlsym GetConverterOpFilterVersion"));
}

TEST(RemoteCorvaxClientWrapperTest, PassesTheServicesFailureOn) {
  if (!InChildWithTestClient()) return;
  ASSERT_OK_AND_ASSIGN(CorvaxClientWrapper * client, RemoteCorvaxClientWrapper::Get());
  ::tarpon::corvax_service::CompilerServiceOptions options;
  options.set_chip(14);
  EXPECT_THAT(client->CompileSubgraphFlatbuffer(-1, 0, options),
              StatusIs(absl::StatusCode::kInternal, "cannot compile for chip 14"));
  EXPECT_THAT(client->CompileSubgraphFlatbuffer(-1, 1, options),
              StatusIs(absl::StatusCode::kInternal, ""));
}

}  // namespace
}  // namespace platforms::tarpon
