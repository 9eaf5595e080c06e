/*
 * Turns a stat record into the FileStat that callers use, and maps its attribute flags to a single
 * word and back. The conversion first resets the target, then computes the time, mode, file id and
 * attributes with the helpers above it, and last copies the remaining details into the nested
 * properties. The attribute functions share one sentinel word for "no flag is set", which they
 * test before looking at single bits.
 */
#include "file/base/file_stat.h"

#include "absl/strings/numbers.h"

namespace file {
namespace {

constexpr uint32_t kAttribute2 = 2;
constexpr uint32_t kAttribute8 = 8;
constexpr uint32_t kAttribute32 = 32;
constexpr uint32_t kMeaningfulAttributes = kAttribute2 | kAttribute8 | kAttribute32;

// Whole seconds, rounded towards negative infinity.
time_t FloorSeconds(int64_t nanos) {
  constexpr int64_t kNanosPerSecond = 1'000'000'000;
  // Integer division rounds towards zero, so a negative remainder needs one more step down: -1
  // gives quotient 0 and remainder -1, hence second -1. Exactly -1'000'000'000 leaves no remainder
  // and stays at -1.
  int64_t seconds = nanos / kNanosPerSecond;
  if (nanos % kNanosPerSecond < 0) --seconds;
  return static_cast<time_t>(seconds);
}

uint32_t Mode(const tech::file::StatProto& stat) {
  uint32_t type = 0;
  switch (stat.type()) {
    case tech::file::StatProto::FILE:
      // The FIFO flag counts only for the type FILE; a directory with the flag set remains a
      // directory.
      type = stat.is_fifo() ? kModeFifo : kModeRegular;
      break;
    case tech::file::StatProto::DIRECTORY:
      type = kModeDirectory;
      break;
  }
  return type | stat.permissions();
}

// 0 for text that is no signed decimal of 128 bits. The parser may leave a partial value behind
// when it fails, so it writes to a temporary.
absl::int128 FileId(const tech::file::StatProto& stat) {
  absl::int128 id;
  if (!stat.has_file_id() || !absl::SimpleAtoi(stat.file_id(), &id)) return 0;
  return id;
}

void CopyProperties(const tech::file::StatProto& stat, FileProperties& properties) {
  // The time is set without a check, so it is present even for an empty record. The other singular
  // fields are copied only when present, which keeps "not set" distinct from a set zero or false.
  properties.set_time_nanos(stat.time_nanos());
  if (stat.has_fixed32_11()) properties.set_fixed32_11(stat.fixed32_11());
  if (stat.has_int32_18()) properties.set_int32_18(stat.int32_18());
  if (stat.has_int64_29()) properties.set_int64_29(stat.int64_29());
  if (stat.has_int32_19()) properties.set_int32_19(stat.int32_19());
  if (stat.has_string_14()) properties.set_string_14(stat.string_14());
  if (stat.has_string_12()) properties.set_string_12(stat.string_12());
  if (stat.has_encryption_properties()) {
    properties.mutable_encryption_properties()->CopyFrom(stat.encryption_properties());
  }
  if (stat.has_content_properties())
    properties.mutable_content_properties()->CopyFrom(stat.content_properties());
  if (stat.has_space_usage()) properties.mutable_space_usage()->CopyFrom(stat.space_usage());
  // This and the next line handle members of one oneof, so at most one of them copies.
  if (stat.has_object_stat()) properties.mutable_object_stat()->CopyFrom(stat.object_stat());
  if (stat.has_bucket_stat()) properties.mutable_bucket_stat()->CopyFrom(stat.bucket_stat());
  if (stat.has_string_25()) properties.set_string_25(stat.string_25());
  if (stat.has_is_fifo()) properties.set_is_fifo(stat.is_fifo());
  properties.mutable_extras()->CopyFrom(stat.extras());
  if (stat.has_bool_28()) properties.set_bool_28(stat.bool_28());
  if (stat.has_quota_accounting())
    properties.mutable_quota_accounting()->CopyFrom(stat.quota_accounting());
}

}  // namespace

void StatProtoToFileStat(const tech::file::StatProto& stat, FileStat* out) {
  if (out == nullptr) return;
  FileStat& result = *out;
  // Without this reset, fields that the record leaves unset would keep values from an earlier use
  // of the target.
  result = FileStat();
  result.length = stat.length();
  result.mtime = FloorSeconds(stat.time_nanos());
  result.attributes = AttributesFromStatProto(stat);
  result.int32_15 = stat.int32_15();
  result.mode = Mode(stat);
  result.owner = stat.owner();
  result.group = stat.group();
  result.string_13 = stat.string_13();
  result.file_id = FileId(stat);
  CopyProperties(stat, result.properties);
}

uint32_t AttributesFromStatProto(const tech::file::StatProto& stat) {
  // The test is for presence, not value: a single flag set to false gives the word 0, not the
  // default.
  if (!stat.has_attribute_2() && !stat.has_attribute_8() && !stat.has_attribute_32())
    return kDefaultAttributes;
  return (stat.attribute_2() ? kAttribute2 : 0) | (stat.attribute_8() ? kAttribute8 : 0) |
         (stat.attribute_32() ? kAttribute32 : 0);
}

void SetStatProtoAttributes(uint32_t word, tech::file::StatProto* stat) {
  // The sentinel has the bits 2, 8 and 32 set as well, so it must be caught before the masks
  // below, which would read it as three true flags.
  if (word == kDefaultAttributes) {
    stat->clear_attribute_2();
    stat->clear_attribute_8();
    stat->clear_attribute_32();
    return;
  }
  stat->set_attribute_2((word & kAttribute2) != 0);
  stat->set_attribute_8((word & kAttribute8) != 0);
  stat->set_attribute_32((word & kAttribute32) != 0);
}

uint32_t SupportedAttributes(uint32_t word) {
  return word == kDefaultAttributes ? word : word & kMeaningfulAttributes;
}

}  // namespace file
