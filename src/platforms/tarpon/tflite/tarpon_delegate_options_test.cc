/*
 * Checks how a device spec becomes delegate options and how a chip is recognised from board
 * properties. The option tests mostly use families with a fixed chip number. Family 1 goes through
 * DetectChip, whose answer is kept for the process, so it appears only in the test that sets the
 * properties first.
 */
#include "platforms/tarpon/tflite/tarpon_delegate_options.h"

#include "gmock/gmock.h"
#include "platforms/tarpon/tflite/tarpon_delegate_chip_helper.h"
#include "stand_ins/android/scoped_property.h"
#include "tests/support/status_matchers.h"

namespace platforms::tarpon::tflite {
namespace {

using ::stand_in::control::ScopedProperty;
using ::testing::HasSubstr;

// Without a selector the optional stays empty, which differs from a selector of 0.
DeviceSpec Spec(int family, std::optional<int32_t> selector = std::nullopt) {
  DeviceSpec spec;
  spec.chip_family = family;
  spec.selector = selector;
  return spec;
}

TEST(TarponDelegateOptionsTest, TellTheCompileServiceTheChipOfTheFamily) {
  const struct {
    int family;
    int chip;
  } kFamilies[] = {{2, 11}, {3, 14}, {4, 8}, {5, 16}};
  for (const auto& c : kFamilies) {
    SCOPED_TRACE(c.family);
    ASSERT_OK_AND_ASSIGN(const TarponDelegateOptions options,
                         TarponDelegateOptionsForSpec(Spec(c.family)));
    EXPECT_EQ(options.compiler_service_options.chip(), c.chip);
    EXPECT_FALSE(options.compiler_service_options.bool_option_8());
  }
  // These two values lie just outside the known range of 1 to 5. Family 1 is missing from the
  // table above because its chip depends on system properties.
  for (int family : {0, 6}) {
    EXPECT_THAT(TarponDelegateOptionsForSpec(Spec(family)),
                StatusIs(absl::StatusCode::kInvalidArgument,
                         "Unsupported chip family " + std::to_string(family)));
  }
}

TEST(TarponDelegateOptionsTest, SelectorOneAsksForOption8) {
  // Only the value 1 turns the option on; another value and an absent selector both leave it off.
  for (const auto& [selector, expected] :
       {std::pair{std::optional<int32_t>(1), true}, std::pair{std::optional<int32_t>(2), false},
        std::pair{std::optional<int32_t>(), false}}) {
    ASSERT_OK_AND_ASSIGN(const TarponDelegateOptions options,
                         TarponDelegateOptionsForSpec(Spec(3, selector)));
    EXPECT_EQ(options.compiler_service_options.bool_option_8(), expected);
  }
}

TEST(TarponDelegateOptionsTest, DefaultsSuitTheSaliencyRoad) {
  DeviceSpec spec = Spec(3);
  spec.device_paths = {"/dev/corvax"};
  ASSERT_OK_AND_ASSIGN(const TarponDelegateOptions options, TarponDelegateOptionsForSpec(spec));
  // The spec is carried into the options whole, device paths included.
  EXPECT_EQ(options.device_spec.device_paths, std::vector<std::string>{"/dev/corvax"});
  EXPECT_EQ(options.power_state, 6);
  EXPECT_EQ(options.memory_power_state, 1);
  EXPECT_EQ(options.priority, 255);
  ASSERT_EQ(options.wakelock_configs.size(), 1u);
  EXPECT_EQ(options.wakelock_configs[0].timeout_us, 1'000'000);
  EXPECT_EQ(options.register_graph_param, 1);
  EXPECT_FALSE(options.allow_multiple_subgraphs || options.disallow_dynamic_tensors ||
               options.allow_partial_delegation || options.delegate_all_ops ||
               options.use_async_api);
}

TEST(ChipHelperTest, TellsTheChipsOfOneFamilyApartByBoardAndRevision) {
  // The revision matters for tz990, where 0 and 1 give chip 4 and 2 gives chip 5. The first two
  // boards resolve with an empty revision, and an unlisted platform name gives 16.
  const struct {
    const char* platform;
    const char* revision;
    int chip;
  } kBoards[] = {{"tz880", "", 14},
                 {"elsewhere", "", 16},
                 {"tz990", "0", 4},
                 {"tz990", "1", 4},
                 {"tz990", "2", 5}};
  for (const auto& c : kBoards) {
    SCOPED_TRACE(c.platform + std::string(" ") + c.revision);
    EXPECT_THAT(ChipForBoard(c.platform, c.revision), IsOkAndHolds(c.chip));
  }
  EXPECT_THAT(ChipForBoard("", "1"),
              StatusIs(absl::StatusCode::kInternal,
                       "Unable to read the board platform from system property."));
  // The revision must be a whole non-negative number that fits: these are empty, negative, led by
  // a letter, followed by a letter, and 2^32, one more than 32 bits can hold.
  for (const char* revision : {"", "-1", "x1", "1x", "4294967296"}) {
    SCOPED_TRACE(revision);
    EXPECT_THAT(ChipForBoard("tz990", revision),
                StatusIs(absl::StatusCode::kInternal,
                         "Unable to read the chip revision from system property."));
  }
}

TEST(ChipHelperTest, DetectsTheChipOncePerProcess) {
  // An optional lets the property be replaced halfway through: emplace destroys the old override
  // before it sets the new one.
  std::optional<ScopedProperty> board;
  board.emplace("ro.board.platform", "tz990");
  const ScopedProperty revision("ro.boot.hw.soc.rev", "3");
  // This must be the first detection in the process, or an earlier answer would be returned.
  // Revision 3 of tz990 gives chip 5.
  ASSERT_THAT(DetectChip(), IsOkAndHolds(5));
  board.emplace("ro.board.platform", "tz880");
  // ChipForBoard would give 14 for tz880, so a result of 5 shows that the first answer was kept.
  EXPECT_THAT(DetectChip(), IsOkAndHolds(5));
  // Family 1 takes the same kept answer through ChipOfFamily.
  ASSERT_OK_AND_ASSIGN(const TarponDelegateOptions options, TarponDelegateOptionsForSpec(Spec(1)));
  EXPECT_EQ(options.compiler_service_options.chip(), 5);
}

TEST(ChipHelperTest, NamesChipsInMessages) {
  EXPECT_THAT(GetChipName(14), HasSubstr("g1"));
  // Numbers without a name yield a constant string and not null, so the result can go straight
  // into a message.
  EXPECT_STREQ(GetChipName(10), "unknown");
  EXPECT_STREQ(GetChipName(25), "unknown");
}

}  // namespace
}  // namespace platforms::tarpon::tflite
