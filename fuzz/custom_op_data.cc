// The custom data of the accelerator's operator in both of its forms: the FlexBuffers map of
// "corvax-custom-op" and the table of "corvax-custom-op-2". Each reader sees every input.
#include "platforms/tarpon/tflite/custom_op_data.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "absl/log/check.h"
#include "platforms/tarpon/tflite/custom_op_2.h"

namespace {

using platforms::tarpon::tflite::ChipExecutable;

// Every executable that a reader returns must lie inside the data that it was read from.
void CheckInside(const std::vector<ChipExecutable>& executables, const uint8_t* data, size_t size) {
  for (const ChipExecutable& executable : executables) {
    if (executable.size == 0) continue;
    CHECK(executable.data >= data && executable.size <= size &&
          executable.data - data <= static_cast<ptrdiff_t>(size - executable.size));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace platforms::tarpon::tflite;
  if (const auto options = CustomOpData::Deserialize(data, size)) {
    CHECK(!options->executables.empty());
    CheckInside(options->executables, data, size);
  }
  if (const auto executables = ReadCustomOp2Executables(data, size); executables.ok()) {
    CHECK(!(*executables)->empty());
    CheckInside(**executables, data, size);
  }
  return 0;
}
