/*
 * Provides the heap allocator and the process-wide default, which is created on first request and
 * never deleted, so it stays usable during shutdown.
 */
#include "vora/image/sample_allocator.h"

#include "absl/base/call_once.h"
#include "absl/base/const_init.h"
#include "absl/synchronization/mutex.h"

namespace vora {
namespace {

absl::once_flag default_once;
ABSL_CONST_INIT absl::Mutex default_mutex(absl::kConstInit);
ImageSampleAllocator* default_allocator ABSL_GUARDED_BY(default_mutex) = nullptr;

}  // namespace

uint8_t* ImageNewDeleteSampleAllocator::Allocate(size_t count) { return new uint8_t[count]; }

void ImageNewDeleteSampleAllocator::Deallocate(uint8_t* samples, size_t /*count*/) {
  delete[] samples;
}

ImageSampleAllocator* DefaultImageSampleAllocator() {
  // The lambda's lock is released before the one below is taken; absl::Mutex is not reentrant, so
  // the two must not overlap.
  absl::call_once(default_once, [] {
    absl::MutexLock lock(&default_mutex);
    default_allocator = new ImageNewDeleteSampleAllocator;
  });
  absl::MutexLock lock(&default_mutex);
  return default_allocator;
}

}  // namespace vora
