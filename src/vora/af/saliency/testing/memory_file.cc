/*
 * Wraps anonymous memory files for passing bytes by descriptor and reading results back.
 */
#include "vora/af/saliency/testing/memory_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include "absl/log/check.h"

namespace vora::af::testing {

int MemoryFile(const void* bytes, size_t size) {
  const int fd = memfd_create("saliency", MFD_CLOEXEC);
  PCHECK(fd >= 0);
  // Leaves the file offset at the end, which does not matter to ReadFloats because it maps from
  // offset 0.
  PCHECK(write(fd, bytes, size) == static_cast<ssize_t>(size));
  return fd;
}

std::vector<float> ReadFloats(int fd, size_t count) {
  const size_t size = count * sizeof(float);
  void* const mapping = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  PCHECK(mapping != MAP_FAILED);
  const auto* floats = static_cast<const float*>(mapping);
  // Copied out before the mapping goes away.
  std::vector<float> values(floats, floats + count);
  munmap(mapping, size);
  return values;
}

}  // namespace vora::af::testing
