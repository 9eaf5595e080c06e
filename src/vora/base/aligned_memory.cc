/*
 * Allocates through posix_memalign and turns overflow or refusal into a fatal log.
 */
#include "vora/base/aligned_memory.h"

#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <limits>

#include "absl/log/log.h"

namespace vora {

void* AllocateAligned(size_t count, size_t element_size, size_t alignment) {
  // Dividing instead of multiplying finds the overflow before the product can wrap.
  if (element_size != 0 && count > std::numeric_limits<size_t>::max() / element_size) {
    LOG(FATAL) << "Out of memory: " << count << " elements of " << element_size
               << " bytes exceed the address space";
  }
  const size_t size = std::max<size_t>(count * element_size, 1);
  void* block = nullptr;
  // posix_memalign rejects alignments below a pointer's size, so 1 becomes 8 on a 64-bit system.
  if (posix_memalign(&block, std::max(alignment, sizeof(void*)), size) != 0) {
    LOG(FATAL) << "Out of memory: could not allocate " << size << " bytes";
  }
  return block;
}

}  // namespace vora
