// Hardware buffers over memfd. Each holds one descriptor, which its native handle names.
#include "android/hardware_buffer.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

struct AHardwareBuffer {
  AHardwareBuffer_Desc desc;
  size_t size;
  // The creator holds the first reference, so a buffer that is never acquired goes with a single
  // release.
  std::atomic<int> references{1};
  std::mutex mutex;
  void* mapping = nullptr;  // Made by the first lock.
  native_handle_t handle;
};

namespace {

size_t BytesOf(const AHardwareBuffer_Desc& desc) {
  // A blob's width is its size in bytes. Other formats count 4 bytes a pixel, so 16 x 2 with one
  // layer takes 128.
  if (desc.format == AHARDWAREBUFFER_FORMAT_BLOB) return desc.width;
  return size_t{desc.width} * desc.height * desc.layers * 4;
}

}  // namespace

extern "C" {

int AHardwareBuffer_allocate(const AHardwareBuffer_Desc* desc, AHardwareBuffer** buffer) {
  if (desc == nullptr || buffer == nullptr || desc->width == 0 || desc->height == 0 ||
      desc->layers == 0) {
    return -EINVAL;
  }
  if (desc->format == AHARDWAREBUFFER_FORMAT_BLOB && (desc->height != 1 || desc->layers != 1))
    return -EINVAL;
  const size_t size = BytesOf(*desc);
  const int fd = memfd_create("hardware_buffer", MFD_CLOEXEC);
  if (fd < 0) return -errno;
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    close(fd);
    return -error;
  }
  auto* made = new AHardwareBuffer;
  made->desc = *desc;
  // Rows are unpadded, so the stride equals the width whatever the caller put there.
  made->desc.stride = desc->width;
  made->size = size;
  // One descriptor and no integers follow the header. The buffer owns the descriptor and closes it
  // at the last release.
  made->handle = {static_cast<int>(sizeof(native_handle_t)), 1, 0, {fd}};
  *buffer = made;
  return 0;
}

void AHardwareBuffer_acquire(AHardwareBuffer* buffer) { ++buffer->references; }

void AHardwareBuffer_release(AHardwareBuffer* buffer) {
  if (--buffer->references > 0) return;
  // The mapping outlives every unlock and goes only here, and it is null if the buffer was never
  // locked.
  if (buffer->mapping != nullptr) munmap(buffer->mapping, buffer->size);
  close(buffer->handle.data[0]);
  delete buffer;
}

void AHardwareBuffer_describe(const AHardwareBuffer* buffer, AHardwareBuffer_Desc* desc) {
  *desc = buffer->desc;
}

const native_handle_t* AHardwareBuffer_getNativeHandle(const AHardwareBuffer* buffer) {
  return &buffer->handle;
}

int AHardwareBuffer_lock(AHardwareBuffer* buffer, uint64_t usage, int32_t fence, const ARect*,
                         void** address) {
  if (buffer == nullptr || address == nullptr || usage == 0) return -EINVAL;
  // A negative fence means there is nothing to wait for. The wait has no time limit and resumes
  // when a signal interrupts it.
  if (fence >= 0) {  // Ours to wait for and close.
    pollfd watched = {fence, POLLIN, 0};
    while (poll(&watched, 1, -1) < 0 && errno == EINTR) {
    }
    close(fence);
  }
  // Keeps two first locks at once from each making a mapping. Later locks return the same address.
  const std::lock_guard lock(buffer->mutex);
  if (buffer->mapping == nullptr) {
    void* mapping =
        mmap(nullptr, buffer->size, PROT_READ | PROT_WRITE, MAP_SHARED, buffer->handle.data[0], 0);
    if (mapping == MAP_FAILED) return -errno;
    buffer->mapping = mapping;
  }
  *address = buffer->mapping;
  return 0;
}

int AHardwareBuffer_unlock(AHardwareBuffer* buffer, int32_t* fence) {
  if (buffer == nullptr) return -EINVAL;
  // No work is left pending, so the caller gets -1, meaning no fence to wait for.
  if (fence != nullptr) *fence = -1;
  return 0;
}

}  // extern "C"
