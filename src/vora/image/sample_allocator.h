// Where image code takes the storage of its temporary 8-bit images.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nda/array.h"

namespace vora {

// Storage for image samples. Implementations must be safe to call from any thread.
class ImageSampleAllocator {
 public:
  virtual ~ImageSampleAllocator() = default;
  // Room for `count` bytes, not initialised.
  virtual uint8_t* Allocate(size_t count) = 0;
  // Gives back what `Allocate` of this allocator returned for the same `count`.
  virtual void Deallocate(uint8_t* samples, size_t count) = 0;
};

// The heap, through array new and delete. Exhaustion ends the process as array new does.
class ImageNewDeleteSampleAllocator : public ImageSampleAllocator {
 public:
  uint8_t* Allocate(size_t count) override;
  void Deallocate(uint8_t* samples, size_t count) override;
};

// The process-wide allocator: never null, the same object for the life of the process, owned by
// nobody. Safe to call from any thread.
ImageSampleAllocator* DefaultImageSampleAllocator();

// Lets an `nda::array` take its block from an `ImageSampleAllocator`, which must outlive the array.
class SampleAllocatorRef {
 public:
  using value_type = uint8_t;
  SampleAllocatorRef() : allocator_(DefaultImageSampleAllocator()) {}
  explicit SampleAllocatorRef(ImageSampleAllocator* allocator) : allocator_(allocator) {}

  uint8_t* allocate(size_t count) const { return allocator_->Allocate(count); }
  void deallocate(uint8_t* samples, size_t count) const { allocator_->Deallocate(samples, count); }
  ImageSampleAllocator* get() const { return allocator_; }

 private:
  ImageSampleAllocator* allocator_;
};

// An owning 8-bit image whose samples come from the default allocator unless another is given.
using ImageArray = nda::array<uint8_t, SampleAllocatorRef>;

}  // namespace vora
