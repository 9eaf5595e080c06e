/*
 * Checks the conversion from stat records to FileStat, the mapping between attribute flags and the
 * attribute word, and the comparison of Tavrin messages. The conversion tests fill a record, pass
 * it through a helper that starts from a dirty target, and compare single fields or the serialized
 * properties. Table-driven cases cover the edges of modes, times, file ids and flags.
 */
#include "file/base/file_stat.h"

#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "file/base/tavrin_equal.h"
#include "gmock/gmock.h"

namespace file {
namespace {

using ::tech::file::StatProto;

// The target starts with old values in a plain member and in the nested properties. A conversion
// that failed to reset either would let "stale" show up in the results.
FileStat Converted(const StatProto& stat) {
  FileStat out;
  out.owner = "stale";
  out.properties.set_string_12("stale");
  StatProtoToFileStat(stat, &out);
  return out;
}

TEST(FileStatTest, StartsUnfilled) {
  const FileStat stat;
  EXPECT_EQ(stat.length, -1);
  EXPECT_EQ(stat.mtime, 0);
  EXPECT_EQ(stat.attributes, 0u);
  EXPECT_EQ(stat.mode, 0u);
  EXPECT_EQ(stat.reserved, -1);
  // The unfilled value is 1, while converting an empty record gives 0, so the two states can be
  // told apart, as with the length of -1 and 0.
  EXPECT_EQ(stat.int32_15, 1);
  EXPECT_EQ(stat.file_id, 0);
  EXPECT_TRUE(stat.owner.empty() && stat.group.empty() && stat.string_13.empty());
  // A size of zero means that no property is present, not merely that they read as defaults.
  EXPECT_EQ(stat.properties.ByteSizeLong(), 0u);
  EXPECT_FALSE(stat.IsDirectory());
}

TEST(FileStatTest, ConvertsAnEmptyRecordToAPlainFile) {
  const FileStat stat = Converted(StatProto());
  EXPECT_EQ(stat.length, 0);
  EXPECT_EQ(stat.mtime, 0);
  EXPECT_EQ(stat.attributes, kDefaultAttributes);
  EXPECT_EQ(stat.mode, 0100000u);
  EXPECT_EQ(stat.int32_15, 0);
  EXPECT_EQ(stat.reserved, -1);
  EXPECT_EQ(stat.owner, "");
  EXPECT_EQ(stat.file_id, 0);
  // Only the time is always copied.
  FileProperties expected;
  // A time of zero that is set explicitly still takes up bytes, so the comparison would fail if
  // the conversion skipped it.
  expected.set_time_nanos(0);
  EXPECT_EQ(stat.properties.SerializeAsString(), expected.SerializeAsString());
}

TEST(FileStatTest, BuildsTheMode) {
  struct Case {
    StatProto::FileType type;
    bool is_fifo;
    uint32_t permissions;
    uint32_t mode;
    bool directory;
  };
  // The last two rows show that the FIFO flag does not affect a directory. The permissions 07777
  // also fill the three bits above the usual nine and must not disturb the type bits.
  const Case kCases[] = {
      {StatProto::FILE, false, 0644, 0100644, false},
      {StatProto::FILE, true, 0644, 0010644, false},
      {StatProto::DIRECTORY, true, 0755, 0040755, true},
      {StatProto::DIRECTORY, false, 07777, 0047777, true},
  };
  for (const Case& c : kCases) {
    StatProto record;
    record.set_type(c.type);
    record.set_is_fifo(c.is_fifo);
    record.set_permissions(c.permissions);
    const FileStat stat = Converted(record);
    EXPECT_EQ(stat.mode, c.mode) << std::oct << c.mode;
    EXPECT_EQ(stat.IsDirectory(), c.directory);
  }
}

TEST(FileStatTest, RoundsTimesDown) {
  // Covers both sides of a whole second. The smallest int64 has the quotient -9'223'372'036 and a
  // negative remainder, so it rounds down to -9'223'372'037.
  const std::pair<int64_t, time_t> kCases[] = {
      {-1, -1},
      {999'999'999, 0},
      {1'999'999'999, 1},
      {-1'000'000'000, -1},
      {-1'000'000'001, -2},
      {std::numeric_limits<int64_t>::min(), -9'223'372'037}};
  for (const auto& [nanos, seconds] : kCases) {
    StatProto record;
    record.set_time_nanos(nanos);
    const FileStat stat = Converted(record);
    EXPECT_EQ(stat.mtime, seconds) << nanos;
    // The properties keep the exact nanoseconds that mtime loses by rounding.
    EXPECT_EQ(stat.properties.time_nanos(), nanos);
  }
}

TEST(FileStatTest, ReadsTheFileIdAsA128BitNumber) {
  const absl::int128 kTwoTo64 = absl::MakeInt128(1, 0);
  // Surrounding spaces and a plus sign are accepted, but trailing letters spoil the whole text.
  // The largest value is 2^127 - 1, and one more gives 0 instead of a clamped number.
  const std::pair<const char*, absl::int128> kCases[] = {
      {"18446744073709551616", kTwoTo64},
      {"-1", -1},
      {" +42 ", 42},
      {"abc", 0},
      {"12abc", 0},
      {"1234567890123456789012345678901234567890", 0},
      {"170141183460469231731687303715884105727", std::numeric_limits<absl::int128>::max()},
      {"170141183460469231731687303715884105728", 0},
      {"", 0},
  };
  for (const auto& [text, id] : kCases) {
    StatProto record;
    // The field is present even for the empty text, so that case reaches the parser and fails
    // there.
    record.set_file_id(text);
    EXPECT_EQ(Converted(record).file_id, id) << text;
  }
}

TEST(FileStatTest, CopiesPropertiesThatAreSet) {
  // Nearly every field gets its own value, so a copy into the wrong field changes the result.
  StatProto record;
  record.set_fixed32_11(11);
  record.set_int32_18(18);
  record.set_int32_19(19);
  record.set_string_12("twelve");
  record.set_string_13("thirteen");
  record.set_string_14("fourteen");
  record.set_int32_15(15);
  record.set_time_nanos(16);
  // This value has no counterpart in the expected properties below: the conversion does not carry
  // it over.
  record.set_int64_17(17);
  record.mutable_encryption_properties()->set_int32_1(20);
  record.mutable_content_properties()->set_string_1("21");
  record.mutable_object_stat()->set_int64_1(23);
  record.mutable_space_usage()->add_message_1("24");
  record.set_string_25("25");
  // A false that is set must arrive as present, which a check of the value alone would miss.
  record.set_is_fifo(false);
  record.add_extras()->set_type_url("27");
  record.add_extras()->set_type_url("27b");
  record.set_bool_28(true);
  record.set_int64_29(29);
  record.mutable_quota_accounting()->set_string_1("30");
  record.set_owner("owner");
  record.set_group("group");
  record.set_length(5);

  const FileStat stat = Converted(record);
  EXPECT_EQ(stat.owner, "owner");
  EXPECT_EQ(stat.group, "group");
  EXPECT_EQ(stat.string_13, "thirteen");
  EXPECT_EQ(stat.int32_15, 15);
  EXPECT_EQ(stat.length, 5);

  FileProperties expected;
  expected.set_fixed32_11(11);
  expected.set_int32_18(18);
  expected.set_int32_19(19);
  expected.set_string_14("fourteen");
  expected.set_time_nanos(16);
  expected.set_string_12("twelve");
  expected.mutable_encryption_properties()->set_int32_1(20);
  expected.mutable_content_properties()->set_string_1("21");
  expected.mutable_space_usage()->add_message_1("24");
  expected.mutable_object_stat()->set_int64_1(23);
  expected.set_string_25("25");
  expected.set_is_fifo(false);
  expected.add_extras()->set_type_url("27");
  expected.add_extras()->set_type_url("27b");
  expected.set_bool_28(true);
  expected.set_int64_29(29);
  expected.mutable_quota_accounting()->set_string_1("30");
  // Comparing serialized bytes covers presence and the order of the extras as well as the values.
  // A property copied without need would show up as extra bytes.
  EXPECT_EQ(stat.properties.SerializeAsString(), expected.SerializeAsString());

  // The bucket needs its own record, because setting it above would have removed object_stat from
  // the oneof.
  StatProto bucket;
  bucket.mutable_bucket_stat()->set_string_2("22");
  EXPECT_EQ(Converted(bucket).properties.bucket_stat().string_2(), "22");
}

TEST(FileStatTest, MapsAttributeFieldsToBits) {
  struct Case {
    // An empty optional leaves the field unset, which differs from false: three unset fields give
    // the default word, but one false among them gives 0.
    std::optional<bool> attribute_2, attribute_8, attribute_32;
    uint32_t word;
  };
  const Case kCases[] = {
      {std::nullopt, std::nullopt, std::nullopt, kDefaultAttributes},
      {std::nullopt, true, std::nullopt, 8},
      {std::nullopt, false, std::nullopt, 0},
      {true, true, true, 42},
      {true, std::nullopt, false, 2},
  };
  for (const Case& c : kCases) {
    StatProto record;
    if (c.attribute_2) record.set_attribute_2(*c.attribute_2);
    if (c.attribute_8) record.set_attribute_8(*c.attribute_8);
    if (c.attribute_32) record.set_attribute_32(*c.attribute_32);
    EXPECT_EQ(AttributesFromStatProto(record), c.word);
    EXPECT_EQ(Converted(record).attributes, c.word);
  }

  StatProto record;
  // The word is 97, of which only 32 has a meaning. All three fields become present, two of them
  // false, so reading them back gives 32 without the other bits.
  SetStatProtoAttributes(32 | 1 | 64, &record);
  EXPECT_TRUE(record.has_attribute_2() && record.has_attribute_8() && record.has_attribute_32());
  EXPECT_EQ(AttributesFromStatProto(record), 32u);
  SetStatProtoAttributes(kDefaultAttributes, &record);
  EXPECT_FALSE(record.has_attribute_2() || record.has_attribute_8() || record.has_attribute_32());
  EXPECT_EQ(AttributesFromStatProto(record), kDefaultAttributes);

  // 40 is 8 + 32 and passes unchanged, while 41 loses its lowest bit. The word with all 32 bits
  // set is not the sentinel, which has 31, so it is masked to 2 + 8 + 32 = 42.
  EXPECT_EQ(SupportedAttributes(40), 40u);
  EXPECT_EQ(SupportedAttributes(41), 40u);
  EXPECT_EQ(SupportedAttributes(kDefaultAttributes), kDefaultAttributes);
  EXPECT_EQ(SupportedAttributes(0xffffffff), 42u);
}

TEST(FileStatTest, CopiesAndMoves) {
  StatProto record;
  record.set_owner("a long owner name that is not stored inline");
  record.set_group("g");
  record.set_string_13("s");
  record.set_string_14("p");
  FileStat original = Converted(record);
  // The conversion never sets this member, so a value given by hand shows that the copy carries it
  // along.
  original.reserved = 7;

  FileStat copy = original;
  EXPECT_EQ(copy.owner, original.owner);
  EXPECT_EQ(copy.reserved, 7);
  EXPECT_EQ(copy.properties.string_14(), "p");

  FileStat moved = std::move(original);
  EXPECT_EQ(moved.owner, copy.owner);
  EXPECT_EQ(moved.properties.string_14(), "p");
  // A moved-from stat is empty, and takes new values.
  // NOLINTNEXTLINE(bugprone-use-after-move)
  EXPECT_TRUE(original.owner.empty() && original.group.empty() && original.string_13.empty());
  original = copy;
  EXPECT_EQ(original.group, "g");

  // A null target must return before anything is written; reaching the end of the test is the
  // check.
  StatProtoToFileStat(record, nullptr);
}

// The repeated texts are compared by order and number, so a, b differs from both b, a and a, b, c.
// For string_2 only the text counts: unset equals empty, but "x" differs from unset.
TEST(TavrinTest, ComparesTextsNotPresence) {
  tavrin::Tavrin ab, ba, unset, empty;
  ab.add_string_1("a"), ab.add_string_1("b");
  ba.add_string_1("b"), ba.add_string_1("a");
  empty.set_string_2("");
  EXPECT_FALSE(TavrinEquals(ab, ba));
  EXPECT_TRUE(TavrinEquals(unset, empty));
  tavrin::Tavrin longer = ab;
  longer.add_string_1("c");
  EXPECT_FALSE(TavrinEquals(ab, longer));
  tavrin::Tavrin named = ab;
  named.set_string_2("x");
  EXPECT_FALSE(TavrinEquals(ab, named));
  EXPECT_TRUE(TavrinEquals(named, tavrin::Tavrin(named)));
}

}  // namespace
}  // namespace file
