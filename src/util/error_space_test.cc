/*
 * Exercises the registry, the text of codes, moves of a status between spaces and the decoding of
 * truncated payloads. A small space named "lens", with one code that maps to kOk, plays the
 * foreign scheme. The registry is shared by the whole process, so the tests that look "lens" up
 * register it themselves and can each run alone.
 */
#include "util/error_space.h"

#include "absl/flags/flag.h"
#include "gmock/gmock.h"
#include "tests/support/status_matchers.h"
#include "util/error_space_status.h"
#include "util/non_message_set_payload.pb.h"
#include "util/status.h"

namespace util {
namespace {

using ::absl::StatusCode;
using ::testing::FieldsAre;
using ::testing::HasSubstr;

constexpr int kHarmlessCode = 9;

class LensSpace final : public ErrorSpace {
 public:
  absl::string_view SpaceName() const override { return "lens"; }
  std::string String(int code) const override { return "fault " + std::to_string(code); }
  StatusCode CanonicalCode(int code) const override {
    return code == kHarmlessCode ? StatusCode::kOk : StatusCode::kAborted;
  }
};

// Each kInstance has its own static object: Lens<0>() and Lens<1>() share a name but differ in
// address, which shows which of them a look-up returned.
template <int kInstance = 0>
const ErrorSpace* Lens() {
  static LensSpace space;
  return &space;
}

TEST(ErrorSpaceTest, FindsEarlyAndLateRegistrations) {
  EXPECT_EQ(ErrorSpace::Find("generic"), ErrorSpace::Generic());
  EXPECT_EQ(ErrorSpace::Find("util::PosixErrorSpace"), PosixErrorSpace());
  EXPECT_EQ(ErrorSpace::Find("absent"), nullptr);
  // The look-ups above have already built the main map, so both registrations are late ones, and
  // the second has to replace the first.
  ErrorSpace::Register(Lens<1>);
  ErrorSpace::Register(Lens<0>);
  EXPECT_EQ(ErrorSpace::Find("lens"), Lens<0>());
}

TEST(ErrorSpaceTest, NamesGenericCodes) {
  // 17 lies just above the canonical codes and -1 just below, so both print as numbers.
  const std::pair<int, const char*> kCases[] = {
      {0, "OK"}, {5, "not_found"}, {17, "17"}, {20, "unknown"}, {-1, "-1"}};
  for (const auto& [code, text] : kCases) EXPECT_EQ(ErrorSpace::Generic()->String(code), text);
  // ErrnoToStatus keeps only the canonical code, hence "generic" here and not the space of errno
  // values.
  EXPECT_EQ(ErrorSpaceStatusString(ErrnoToStatus(ENOENT, "M")),
            "generic::not_found: M: No such file or directory");
}

TEST(ErrorSpaceTest, MovesAStatusBetweenSpaces) {
  ErrorSpace::Register(Lens<>);
  const absl::Status moved = StatusInErrorSpace(InternalError("M"), Lens(), 5);
  EXPECT_THAT(moved, StatusIs(StatusCode::kAborted, "M"));
  EXPECT_EQ(moved.GetPayload(kErrorSpaceUrl), "\x08\x05\x12\x04lens");
  // Readable text here proves that the payload printer is installed; otherwise escaped bytes would
  // appear.
  EXPECT_THAT(moved.ToString(), HasSubstr("ErrorSpacePayload='lens::fault 5']"));
  EXPECT_EQ(ErrorSpaceStatusString(StatusInErrorSpace(moved, Lens(), -1)), "lens::fault -1: M");
  EXPECT_EQ(ErrorSpaceStatusString(StatusInErrorSpace(moved, ErrorSpace::Generic(), 5)),
            "generic::not_found: M");
  EXPECT_OK(StatusInErrorSpace(moved, Lens(), 0));

  // Code 9 maps to kOk, so both calls have to preserve a failure that absl's constructor would
  // make OK.
  const absl::Status harmless = WithMessage(StatusInErrorSpace(moved, Lens(), kHarmlessCode), "N");
  EXPECT_FALSE(harmless.ok());
  EXPECT_EQ(harmless.code(), StatusCode::kOk);
  EXPECT_EQ(ErrorSpaceStatusString(harmless), "lens::fault 9: N");
}

ErrorSpaceAndCode Decode(absl::string_view payload) {
  // In a block of exactly its size, beyond what a cord would keep inline, so that the address
  // sanitizer sees a read past the end. The scan skips the padding.
  std::vector<char> bytes(20 + payload.size(), 0);
  payload.copy(bytes.data() + 20, payload.size());
  absl::Status status = absl::DataLossError("M");
  // The cord refers to `bytes` without owning them, hence the empty releaser. `status` is declared
  // later and so is destroyed first.
  status.SetPayload(kErrorSpaceUrl,
                    absl::MakeCordFromExternal({bytes.data(), bytes.size()}, [] {}));
  return RetrieveErrorSpaceAndCode(status);
}

TEST(ErrorSpaceTest, KeepsWhatItDecodedBeforeAPayloadBreaksOff) {
  ErrorSpace::Register(Lens<>);
  const absl::string_view code_first = "\x08\xFF\xFF\xFF\xFF\x0F\x12\x04lens";
  const absl::string_view name_first = "\x12\x04lens\x08\xFF\xFF\xFF\xFF\x0F";
  // 15 is kDataLoss, the code of the status that Decode builds.
  const auto own_code = FieldsAre(ErrorSpace::Generic(), 15);
  for (size_t size = 0; size < code_first.size(); ++size) {
    SCOPED_TRACE(size);
    EXPECT_THAT(Decode(code_first.substr(0, size)), own_code);
    // Six bytes hold the tag, the length and "lens". From 6 to 11 the code is absent or cut short,
    // so the initial kUnknown, 2, remains.
    if (size >= 6) {
      EXPECT_THAT(Decode(name_first.substr(0, size)), FieldsAre(Lens(), 2));
    }
  }
  EXPECT_THAT(Decode(name_first), FieldsAre(Lens(), -1));
  // The code 1 is intact, but without a registered space it means nothing and is dropped.
  EXPECT_THAT(Decode("\x08\x01\x12\x04none"), own_code);
}

TEST(ErrorSpaceTest, PrintsTheStackOfAFailureWhenSwitchedOn) {
  absl::SetFlag(&FLAGS_status_stack_traces, true);
  const absl::Status failure = StatusInErrorSpace(InternalError("M"), PosixErrorSpace(), EIO);
  // The stack was captured by InternalError and copied with the payloads, so the flag can be reset
  // before printing, which spares later tests.
  absl::SetFlag(&FLAGS_status_stack_traces, false);
  EXPECT_THAT(ErrorSpaceStatusString(failure), testing::ContainsRegex("M\nStack trace:.*TestBody"));
}

TEST(ErrorSpaceTest, NonMessageSetPayloadIsARegisteredMemberOfTheMessageSet) {
  MessageSet set;
  ASSERT_TRUE(set.ParseFromString("\x0B\x10\x89\xDE\x8E\x7B\x1A\x05\x0A\x03\x0A\x01u\x0C"));
  const auto& member = set.GetExtension(NonMessageSetPayload::message_set_extension);
  // A member that is not registered would parse too, but into the unknown fields, leaving this
  // count at 0.
  ASSERT_EQ(member.payloads_size(), 1);
  EXPECT_EQ(member.payloads(0).type_url(), "u");
}

}  // namespace
}  // namespace util
