#include <sys/mman.h>
#include <unistd.h>

// Returns a descriptor of `size` zeroed bytes, which the caller closes, or -1.
extern "C" int ASharedMemory_create(const char* name, size_t size) {
  if (size == 0) return -1;
  const int fd = memfd_create(name != nullptr ? name : "", MFD_CLOEXEC);
  if (fd >= 0 && ftruncate(fd, size) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}
