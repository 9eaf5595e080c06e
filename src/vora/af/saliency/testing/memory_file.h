// Files in memory, as a host shares frames and maps by descriptor.
#pragma once

#include <cstddef>
#include <vector>

namespace vora::af::testing {

// A new file that holds a copy of `size` bytes at `bytes`; the caller closes it. Aborts when the
// file cannot be made.
int MemoryFile(const void* bytes, size_t size);

// The first `count` floats of the file, read through a shared mapping. Aborts when it cannot be
// mapped.
std::vector<float> ReadFloats(int fd, size_t count);

}  // namespace vora::af::testing
