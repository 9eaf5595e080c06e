#include <dlfcn.h>

#include "gmock/gmock.h"
#include "tests/support/process.h"

namespace {

// Loading registers the start-up initialisers; none may run, and no thread may start.
TEST(LibraryLoadTest, LoadingRunsNoInitializerAndStartsNoThread) {
  const int threads = test::ThreadCount();
  testing::internal::CaptureStderr();
  void* library = dlopen("libvora_saliency.so", RTLD_NOW | RTLD_LOCAL);
  const std::string printed = testing::internal::GetCapturedStderr();
  ASSERT_NE(library, nullptr) << dlerror();
  EXPECT_EQ(test::ThreadCount(), threads);
  EXPECT_THAT(printed, testing::Not(testing::HasSubstr("GetImageInfo not implemented.")));
  EXPECT_THAT(printed, testing::Not(testing::HasSubstr("Check failed")));
}

}  // namespace
