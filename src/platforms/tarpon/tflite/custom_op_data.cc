#include "platforms/tarpon/tflite/custom_op_data.h"

#include <string>

#include "absl/log/log.h"
#include "flatbuffers/flexbuffers.h"

namespace platforms::tarpon::tflite {
namespace {

constexpr char kFailure[] = "Failed to deserialize into CustomOpData object; ";

// The keys of the options.
constexpr char kFirstExecutable[] = "4";
constexpr char kExecutionPreference[] = "5";
constexpr char kChips[] = "6";
constexpr char kOtherExecutables[] = "7";
constexpr char kParameterCachingExecutable[] = "3";

ChipExecutable ExecutableOf(const flexbuffers::Reference& value, int32_t chip) {
  const flexbuffers::String bytes = value.AsString();
  return {.data = reinterpret_cast<const uint8_t*>(bytes.c_str()),
          .size = bytes.length(),
          .chip = chip};
}

}  // namespace

std::unique_ptr<CustomOpData> CustomOpData::Deserialize(const uint8_t* buffer, size_t length) {
  if (buffer == nullptr || length == 0) {
    LOG(ERROR) << kFailure << " buffer was " << (buffer == nullptr ? "null" : "non-null")
               << ", length was " << length << " bytes";
    return nullptr;
  }
  // The options come with the model: nothing in them is followed before the whole buffer has been
  // checked.
  std::vector<uint8_t> reuse_tracker;
  if (!flexbuffers::VerifyBuffer(buffer, length, &reuse_tracker)) {
    LOG(ERROR) << kFailure << " the " << length << " bytes are no valid FlexBuffer";
    return nullptr;
  }
  const flexbuffers::Map options = flexbuffers::GetRoot(buffer, length).AsMap();
  if (!options[kParameterCachingExecutable].IsNull()) {
    LOG(WARNING) << "Deprecated parameter caching executable field is set, ignoring it.";
  }

  auto data = std::make_unique<CustomOpData>();
  const flexbuffers::Reference first = options[kFirstExecutable];
  const flexbuffers::Reference chip_list = options[kChips];
  if (chip_list.IsNull()) {
    data->executables.push_back(ExecutableOf(first, kAnyChip));
  } else {
    const flexbuffers::Vector chips = chip_list.AsVector();
    const flexbuffers::Vector rest = options[kOtherExecutables].AsVector();
    if (chips.size() == 0) {
      LOG(ERROR) << kFailure << " chip names vector is empty";
      return nullptr;
    }
    if (chips.size() != rest.size() + 1) {
      LOG(ERROR) << kFailure << " number of config names: " << chips.size()
                 << ", number of remaining executables: " << rest.size();
      return nullptr;
    }
    for (size_t i = 0; i < chips.size(); ++i) {
      if (!chips[i].IsInt()) {
        LOG(ERROR) << kFailure << " the " << i << "-th chip version is not an integer.";
        return nullptr;
      }
    }
    data->executables.reserve(chips.size());
    data->executables.push_back(ExecutableOf(first, chips[0].AsInt32()));
    for (size_t i = 1; i < chips.size(); ++i) {
      data->executables.push_back(ExecutableOf(rest[i - 1], chips[i].AsInt32()));
    }
  }
  const flexbuffers::Reference preference = options[kExecutionPreference];
  if (!preference.IsNull()) data->execution_preference = preference.AsInt32();
  return data;
}

}  // namespace platforms::tarpon::tflite
