#include "hardware/tarnex/qtx/dsp/hyx_buffer_pool.h"

#include <unistd.h>

#include <memory>
#include <string>

#include "absl/cleanup/cleanup.h"
#include "absl/log/globals.h"
#include "gmock/gmock.h"
#include "hardware/tarnex/qtx/dsp/dsp_context.h"
#include "hardware/tarnex/qtx/dsp/dsp_testing.h"
#include "stand_ins/android/log_capture.h"
#include "stand_ins/monitor/monitor.h"
#include "tests/support/status_matchers.h"

namespace hardware::tarnex::qtx {
namespace {

using ::stand_in::control::CallLog;
using ::testing::Not;

int LiveBuffers() {
  const auto live = stand_in::control::LiveObjects();
  const auto found = live.find("HyxCapi_Buffer");
  return found == live.end() ? 0 : found->second;
}

class HyxBufferPoolTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_OK_AND_ASSIGN(context_, DspContext::Create({})); }

  HyxCapi_Device* device() const { return context_->device(); }
  HyxBufferDescriptor Host(int index, bool reusable = true) {
    return {&memory_[index * 64], 64, 0, reusable};
  }

  CallLog calls_;
  std::unique_ptr<DspContext> context_;
  char memory_[64 * 32] = {};
};

TEST_F(HyxBufferPoolTest, EvictsTheLeastRecentlyUsed) {
  // Restored however the test ends, so that an early return leaves the others quiet.
  const absl::Cleanup restore_verbosity = [verbosity = absl::SetGlobalVLogLevel(2)] {
    absl::SetGlobalVLogLevel(verbosity);
  };
  const stand_in::control::LogCapture log;
  HyxBufferPool pool(2);
  ASSERT_OK_AND_ASSIGN(HyxCapi_Buffer * a, pool.GetBuffer(device(), Host(0)));
  ASSERT_OK_AND_ASSIGN(HyxCapi_Buffer * b, pool.GetBuffer(device(), Host(1)));
  EXPECT_THAT(pool.GetBuffer(device(), Host(0)), IsOkAndHolds(a));  // Now b is the oldest.
  ASSERT_OK(pool.GetBuffer(device(), Host(2)));
  EXPECT_EQ(LiveBuffers(), 2);
  EXPECT_THAT(pool.GetBuffer(device(), Host(0)), IsOkAndHolds(a));
  EXPECT_THAT(pool.GetBuffer(device(), Host(1)), IsOkAndHolds(Not(b)));
  EXPECT_EQ(calls_.Count("HyxCapi_ImportBufferFromHostAddress"), 4);
  EXPECT_EQ(log.Count("The hyx buffer pool is full. Removed the least recently used buffer."), 2);
  pool.Clear();
  EXPECT_EQ(LiveBuffers(), 0);
}

TEST_F(HyxBufferPoolTest, ImportsAnewWhatIsNotTheSameReusableMemory) {
  HyxBufferPool unbounded(0);
  for (int i = 0; i < 25; ++i) ASSERT_OK(unbounded.GetBuffer(device(), Host(i % 5, false)));
  EXPECT_EQ(unbounded.size(), 25u);

  HyxBufferPool pool(0);
  const HyxBufferDescriptor base = Host(0);
  HyxBufferDescriptor bigger = base;
  bigger.size_bytes = 128;
  HyxBufferDescriptor for_results = base;
  for_results.access_type = 1;
  for (const HyxBufferDescriptor& descriptor : {base, bigger, for_results, base}) {
    ASSERT_OK(pool.GetBuffer(device(), descriptor));
  }
  EXPECT_EQ(pool.size(), 3u);
}

TEST_F(HyxBufferPoolTest, HandsOutAnImportedBufferUntouched) {
  HyxBufferPool pool(1);
  auto imported = reinterpret_cast<HyxCapi_Buffer*>(0x1234);
  EXPECT_THAT(pool.GetBuffer(device(), {imported, 0, 0, true}), IsOkAndHolds(imported));
  EXPECT_EQ(pool.size(), 0u);
}

TEST_F(HyxBufferPoolTest, TellsFilesApartByIdentityNotByNumber) {
  HyxBufferPool pool(0);
  auto first = std::make_unique<testing::MemoryFile>(std::string(64, 'a'));
  const int number = first->fd();
  ASSERT_OK_AND_ASSIGN(HyxCapi_Buffer * old_file, pool.GetBuffer(device(), {number, 64, 3, true}));
  EXPECT_THAT(pool.GetBuffer(device(), {number, 64, 3, true}), IsOkAndHolds(old_file));

  first.reset();
  const testing::MemoryFile second(std::string(64, 'b'));
  ASSERT_EQ(second.fd(), number);
  EXPECT_THAT(pool.GetBuffer(device(), {number, 64, 3, true}), IsOkAndHolds(Not(old_file)));

  // A number that names no file is not looked up, and the import fails.
  EXPECT_THAT(pool.GetBuffer(device(), {number + 100, 64, 3, true}),
              StatusIs(absl::StatusCode::kResourceExhausted, "Create HyxCapi_Buffer failed"));
  EXPECT_EQ(pool.size(), 2u);
}

TEST_F(HyxBufferPoolTest, AFailedImportLeavesThePoolAsItWas) {
  struct Case {
    const char* failing;
    absl::StatusCode code;
    const char* message;
  };
  const Case cases[] = {
      {"HyxCapi_CreateBufferOptions", absl::StatusCode::kResourceExhausted,
       "Create HyxCapi_BufferOptions failed"},
      {"HyxCapi_ImportBufferFromFd", absl::StatusCode::kResourceExhausted,
       "Create HyxCapi_Buffer failed"},
      {"HyxCapi_Buffer_Map", absl::StatusCode::kInternal, "Failed to map buffer."},
  };
  const testing::MemoryFile file(std::string(64, 'x'));
  HyxBufferPool pool(1);
  ASSERT_OK_AND_ASSIGN(HyxCapi_Buffer * kept, pool.GetBuffer(device(), Host(0)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    calls_.FailNext(c.failing);
    EXPECT_THAT(pool.GetBuffer(device(), {file.fd(), 64, 3, true}), StatusIs(c.code, c.message));
    EXPECT_EQ(calls_.Failed(), c.failing);
    EXPECT_THAT(pool.GetBuffer(device(), Host(0)), IsOkAndHolds(kept));
    EXPECT_EQ(LiveBuffers(), 1);
    EXPECT_EQ(stand_in::control::LiveObjects().count("HyxCapi_BufferOptions"), 0u);
  }
  // The runtime refuses more than the file holds.
  EXPECT_THAT(pool.GetBuffer(device(), {file.fd(), 65, 3, true}),
              StatusIs(absl::StatusCode::kResourceExhausted));
}

}  // namespace
}  // namespace hardware::tarnex::qtx
