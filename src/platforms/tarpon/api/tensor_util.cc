/*
 * Counts the elements of tensor shapes and maps data type codes to element sizes.
 */
#include "platforms/tarpon/api/tensor_util.h"

#include <array>

namespace platforms::tarpon::api {

uint32_t GetNumElements(const TensorShape* shape) {
  uint32_t count = 1;
  if (shape == nullptr || shape->dimensions() == nullptr) return count;
  for (const DimRange* range : *shape->dimensions()) {
    // Both ends are inclusive: 0 to 223 is 224 elements. Subtracting in 64 bits keeps ranges with
    // far-apart ends from overflowing a signed 32-bit value.
    count *= static_cast<uint32_t>(int64_t{range->end()} - range->start() + 1);
  }
  return count;
}

uint32_t ElementSizeOf(int data_type) {
  static constexpr std::array<uint32_t, 10> kSizes = {1, 2, 4, 2, 2, 4, 1, 1, 1, 2};
  return data_type >= 0 && data_type < static_cast<int>(kSizes.size()) ? kSizes[data_type] : 0;
}

}  // namespace platforms::tarpon::api
