#include "hardware/tarnex/qtx/dsp/scoped_hyx_object.h"

#include "gmock/gmock.h"
#include "hardware/tarnex/lintel/software/hyx/capi/hyx_capi_loader.h"
#include "stand_ins/android/log_capture.h"
#include "stand_ins/hyx/control.h"
#include "stand_ins/monitor/monitor.h"
#include "tests/support/status_matchers.h"

namespace hardware::tarnex::qtx {
namespace {

using ::hardware::tarnex::hyx::HyxCapi;
using ::stand_in::control::CallLog;
using ::stand_in::control::LiveObjects;
using ::stand_in::control::LogCapture;

class ScopedHyxObjectTest : public ::testing::Test {
 protected:
  ScopedHyxObjectTest() { EXPECT_EQ(hyx::HyxCapi_Initialize(), 0); }
  ~ScopedHyxObjectTest() override {
    // The tests change this setting outside the fixture, so it goes back to 1 before the next one
    // runs.
    stand_in::control::SetHyxFailureResult(1);
    EXPECT_EQ(hyx::HyxCapi_Release(), 0);
  }

  CallLog calls_;
};

TEST_F(ScopedHyxObjectTest, OnlyResultOneIsAFailureToCreate) {
  struct Case {
    int result;
    bool fails;
  };
  // 2 and -1 are here to catch a check for any nonzero result: creation compares with exactly 1.
  for (const Case c : {Case{1, true}, Case{2, false}, Case{-1, false}}) {
    SCOPED_TRACE(c.result);
    stand_in::control::SetHyxFailureResult(c.result);
    calls_.FailNext("HyxCapi_CreateRequest");
    absl::StatusOr<ScopedHyxObject<HyxCapi_Request>> request =
        CreateScopedHyxObject(HyxCapi().HyxCapi_CreateRequest);
    if (c.fails) {
      EXPECT_THAT(request,
                  StatusIs(absl::StatusCode::kResourceExhausted, "Create HyxCapi_Request failed"));
    } else {
      ASSERT_OK(request);
      EXPECT_EQ(request->get(), nullptr);  // The runtime made nothing, and said so oddly.
    }
  }
}

TEST_F(ScopedHyxObjectTest, ReleasesItsHandleOnceWhateverTheRuntimeSays) {
  {
    ASSERT_OK_AND_ASSIGN(ScopedHyxObject<HyxCapi_WakeLock> wakelock,
                         CreateScopedHyxObject(HyxCapi().HyxCapi_CreateWakelockDescriptor));
    EXPECT_EQ(LiveObjects().at("HyxCapi_WakeLock"), 1);
    // Three owners leave this scope but one handle exists, so the release count below must be 1.
    ScopedHyxObject<HyxCapi_WakeLock> moved = std::move(wakelock);
    // NOLINTNEXTLINE(bugprone-use-after-move): a moved-from object must be empty.
    EXPECT_EQ(wakelock.get(), nullptr);
    ScopedHyxObject<HyxCapi_WakeLock> empty;
  }
  EXPECT_EQ(calls_.Count("HyxCapi_ReleaseWakelockDescriptor"), 1);
  EXPECT_TRUE(LiveObjects().empty());

  for (const int result : {1, 2}) {
    SCOPED_TRACE(result);
    stand_in::control::SetHyxFailureResult(result);
    ASSERT_OK_AND_ASSIGN(ScopedHyxObject<HyxCapi_Request> request,
                         CreateScopedHyxObject(HyxCapi().HyxCapi_CreateRequest));
    // Kept because Reset empties the owner before it calls the runtime, and the last line still
    // has to release the object by hand.
    HyxCapi_Request* const handle = request.get();
    const LogCapture log;
    // Armed only after the request exists, so that the failure meets the call made by Reset.
    calls_.FailNext("HyxCapi_ReleaseRequest");
    request.Reset(nullptr);
    EXPECT_EQ(request.get(), nullptr);
    EXPECT_EQ(log.Contains("Release HyxCapi_Request failed"), result == 1);
    // The runtime kept it; the owner gave it up all the same.
    EXPECT_EQ(HyxCapi().HyxCapi_ReleaseRequest(handle), 0);
  }
}

TEST_F(ScopedHyxObjectTest, ReleaseGivesTheHandleUpWithoutReleasingIt) {
  ASSERT_OK_AND_ASSIGN(ScopedHyxObject<HyxCapi_Request> request,
                       CreateScopedHyxObject(HyxCapi().HyxCapi_CreateRequest));
  // The handle passes between owners with no runtime call, hence a count of 0 while `owner` is
  // alive; its destructor then releases the request.
  const ScopedHyxObject<HyxCapi_Request> owner(request.release());
  EXPECT_EQ(calls_.Count("HyxCapi_ReleaseRequest"), 0);
}

}  // namespace
}  // namespace hardware::tarnex::qtx
