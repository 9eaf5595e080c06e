#include "platforms/tarpon/tflite/custom_op_2.h"

#include "base/stringprintf.h"
#include "flatbuffers/flatbuffers.h"
#include "platforms/tarpon/common/logged_status.h"
#include "platforms/tarpon/tflite/custom_op_2_generated.h"

namespace platforms::tarpon::tflite {
absl::StatusOr<std::unique_ptr<std::vector<ChipExecutable>>> ReadCustomOp2Executables(
    const uint8_t* buffer, size_t length) {
  if (buffer == nullptr || length == 0) {
    return LoggedError(
        absl::StatusCode::kInvalidArgument,
        StringPrintf("Failed to deserialize into CustomOpData object. Buffer: %p, length: %lu",
                     static_cast<const void*>(buffer), static_cast<unsigned long>(length)));
  }
  // The data comes with the model, so it is checked before a single offset in it is followed.
  if (length >= FLATBUFFERS_MAX_BUFFER_SIZE ||
      !flatbuffers::Verifier(buffer, length).VerifyBuffer<CustomOp2Data>(nullptr)) {
    return LoggedError(
        absl::StatusCode::kInvalidArgument,
        StringPrintf("Custom op data is malformed: %lu bytes that are no valid executable list.",
                     static_cast<unsigned long>(length)));
  }
  const auto* executables = flatbuffers::GetRoot<CustomOp2Data>(buffer)->executables();
  if (executables == nullptr || executables->size() == 0) {
    return LoggedError(absl::StatusCode::kInvalidArgument,
                       "Custom op doesn't contain any executables.");
  }

  auto result = std::make_unique<std::vector<ChipExecutable>>();
  result->reserve(executables->size());
  for (const CustomOp2Executable* entry : *executables) {
    const flatbuffers::Vector<uint8_t>* bytes = entry->executable();
    result->push_back({.data = bytes != nullptr ? bytes->data() : nullptr,
                       .size = bytes != nullptr ? bytes->size() : 0,
                       .chip = entry->chip()});
  }
  return result;
}

}  // namespace platforms::tarpon::tflite
