// Heap blocks that are never null. The library's code has no path for a failed allocation, so
// exhaustion ends the process, as array new does, with a message that names the size.
#pragma once

#include <cstddef>

namespace vora {

// Room for `count` elements of `element_size` bytes each, aligned to `alignment` (a power of two;
// smaller than a pointer means a pointer's), not initialised. A zero size still gives a distinct
// block. The caller owns the block and releases it with `free`. Safe to call from any thread.
void* AllocateAligned(size_t count, size_t element_size, size_t alignment);

}  // namespace vora
