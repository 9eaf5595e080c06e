#include "platforms/tarpon/tflite/tarpon_delegate_chip_helper.h"

#include <sys/system_properties.h>

#include <array>

#include "absl/base/no_destructor.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "farmhash.h"
#include "platforms/tarpon/common/logged_status.h"

namespace platforms::tarpon::tflite {
namespace {

// The board whose chips differ by revision, known by the fingerprint of its platform name.
constexpr char kRevisedBoardFingerprint[] = "11601021782445771533";
constexpr char kBoardWithChip14[] = "tz880";

constexpr int kChipOfBoard14 = 14;
constexpr int kChipOfEarlyRevision = 4;
constexpr int kChipOfLateRevision = 5;
constexpr int kChipOfOtherBoards = 16;

std::string Property(const char* name) {
  char value[PROP_VALUE_MAX] = {};
  const int length = __system_property_get(name, value);
  return std::string(value, length > 0 ? length : 0);
}

struct ChipName {
  int64_t chip;
  const char* name;
  const char* alternative;
};

// Numbers 0 to 24, but 10, have names; 25 is no chip in particular.
constexpr std::array<ChipName, 24> kChipNames = {{
    {0, "corvax-a0", nullptr},  {1, "corvax-a1", nullptr},  {2, "corvax-b0", nullptr},
    {3, "corvax-b1", nullptr},  {4, "corvax-c0", "c0"},     {5, "corvax-c1", "c1"},
    {6, "corvax-d0", nullptr},  {7, "corvax-d1", nullptr},  {8, "corvax-e0", "e0"},
    {9, "corvax-e1", nullptr},  {11, "corvax-f0", "f0"},    {12, "corvax-f1", nullptr},
    {13, "corvax-g0", nullptr}, {14, "corvax-g1", "g1"},    {15, "corvax-h0", nullptr},
    {16, "corvax-h1", "h1"},    {17, "corvax-i0", nullptr}, {18, "corvax-i1", nullptr},
    {19, "corvax-j0", nullptr}, {20, "corvax-j1", nullptr}, {21, "corvax-k0", nullptr},
    {22, "corvax-k1", nullptr}, {23, "corvax-l0", nullptr}, {24, "corvax-l1", nullptr},
}};

}  // namespace

absl::StatusOr<int> ChipForBoard(const std::string& platform, const std::string& revision) {
  if (platform.empty()) {
    return LoggedError(absl::StatusCode::kInternal,
                       "Unable to read the board platform from system property.");
  }
  if (platform == kBoardWithChip14) return kChipOfBoard14;
  if (absl::StrCat(util::Fingerprint64(platform)) != kRevisedBoardFingerprint)
    return kChipOfOtherBoards;
  uint32_t number = 0;
  // SimpleAtoi takes a sign, which a revision never has.
  if (revision.empty() || revision[0] == '-' || revision[0] == '+' ||
      !absl::SimpleAtoi(revision, &number)) {
    return LoggedError(absl::StatusCode::kInternal,
                       "Unable to read the chip revision from system property.");
  }
  return number > 1 ? kChipOfLateRevision : kChipOfEarlyRevision;
}

absl::StatusOr<int> DetectChip() {
  static const absl::NoDestructor<absl::StatusOr<int>> chip(
      ChipForBoard(Property("ro.board.platform"), Property("ro.boot.hw.soc.rev")));
  return *chip;
}

const char* GetChipName(int64_t chip) {
  for (const ChipName& entry : kChipNames) {
    if (entry.chip == chip) return entry.name;
  }
  return "unknown";
}

}  // namespace platforms::tarpon::tflite
