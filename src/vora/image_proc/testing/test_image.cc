/*
 * Builds sample blocks bordered by inaccessible pages, with a Halide descriptor on top, and checks
 * which bytes a call changed. The constructor sizes the block from the dimensions, maps and fills
 * it, then aims host_ and buffer_ at the sample with the lowest coordinates. Offset works from
 * dims_, and Get, Set and the region check go through it, so a test that edits the descriptor does
 * not disturb them. A test takes Bytes() before the call and passes them to ExpectUnchangedOutside
 * afterwards.
 */
#include "vora/image_proc/testing/test_image.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <utility>

#include "absl/log/check.h"

namespace vora::testing {

TestImage::TestImage(int bits, const std::array<Dim, 3>& dims, Guard guard, uint32_t seed)
    : bytes_per_sample_(bits / 8), dims_(dims) {
  ptrdiff_t lowest = 0, highest = 0;
  bool empty = false;
  for (const Dim& d : dims) {
    // A negative stride reaches below the first sample: extent 4 with stride -1 gives -3, so host_
    // lies 3 samples into the block.
    const ptrdiff_t reach = static_cast<ptrdiff_t>(d.extent - 1) * d.stride;
    lowest += std::min<ptrdiff_t>(0, reach);
    highest += std::max<ptrdiff_t>(0, reach);
    empty |= d.extent <= 0;
  }
  block_size_ = empty ? 0 : static_cast<size_t>(highest - lowest + 1) * bytes_per_sample_;

  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t pages = (block_size_ + page - 1) / page;
  mapping_size_ = (pages + 2) * page;
  // The whole mapping starts inaccessible and just the middle pages are opened, which leaves a
  // closed page on each side, even for an empty block.
  void* mapping = mmap(nullptr, mapping_size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  CHECK(mapping != MAP_FAILED);
  mapping_ = static_cast<uint8_t*>(mapping);
  if (pages > 0) CHECK_EQ(mprotect(mapping_ + page, pages * page, PROT_READ | PROT_WRITE), 0);
  // With 4096-byte pages, a 5000-byte block takes 2 pages, and kAfter starts it 3192 bytes into
  // them so that it ends exactly at the closed page.
  block_ = guard == Guard::kBefore ? mapping_ + page : mapping_ + page + pages * page - block_size_;

  std::mt19937 random(seed);
  for (size_t i = 0; i < block_size_; ++i) block_[i] = static_cast<uint8_t>(random());
  host_ = block_ + static_cast<size_t>(-lowest) * bytes_per_sample_;

  for (int i = 0; i < 3; ++i) halide_dims_[i] = {dims[i].min, dims[i].extent, dims[i].stride, 0};
  buffer_ = {};
  buffer_.host = host_;
  buffer_.type = halide_type_t(halide_type_uint, static_cast<uint8_t>(bits), 1);
  buffer_.dimensions = 3;
  buffer_.dim = halide_dims_;
}

TestImage TestImage::Interleaved(int bits, int width, int height, int channels, Guard guard,
                                 uint32_t seed) {
  return TestImage(bits, {{{0, width, channels}, {0, height, width * channels}, {0, channels, 1}}},
                   guard, seed);
}

TestImage::TestImage(TestImage&& other) noexcept
    : bytes_per_sample_(other.bytes_per_sample_),
      dims_(other.dims_),
      mapping_(std::exchange(other.mapping_, nullptr)),
      mapping_size_(other.mapping_size_),
      block_(other.block_),
      block_size_(other.block_size_),
      host_(other.host_) {
  std::copy(std::begin(other.halide_dims_), std::end(other.halide_dims_), halide_dims_);
  buffer_ = other.buffer_;
  // The copied descriptor still points at the other object's dimensions, so it must be aimed at
  // this object's own.
  buffer_.dim = halide_dims_;
}

TestImage::~TestImage() {
  // A moved-from image holds a null mapping_ and has nothing to unmap.
  if (mapping_ != nullptr) munmap(mapping_, mapping_size_);
}

size_t TestImage::Offset(int x, int y, int c) const {
  const ptrdiff_t elements = static_cast<ptrdiff_t>(x - dims_[0].min) * dims_[0].stride +
                             static_cast<ptrdiff_t>(y - dims_[1].min) * dims_[1].stride +
                             static_cast<ptrdiff_t>(c - dims_[2].min) * dims_[2].stride;
  return static_cast<size_t>((host_ - block_) + elements * bytes_per_sample_);
}

uint32_t TestImage::Get(int x, int y, int c) const {
  uint32_t value = 0;
  // Copying bytes works at any alignment; on a little-endian machine they land in the low end of
  // value, with zeros above.
  std::memcpy(&value, block_ + Offset(x, y, c), bytes_per_sample_);
  return value;
}

void TestImage::Set(int x, int y, int c, uint32_t value) {
  std::memcpy(block_ + Offset(x, y, c), &value, bytes_per_sample_);
}

std::vector<uint8_t> TestImage::Bytes() const { return {block_, block_ + block_size_}; }

}  // namespace vora::testing

namespace vora::testing {

Region RegionOf(const TestImage& image) {
  const auto& d = image.dims();
  return {d[0].min, d[0].extent, d[1].min, d[1].extent, d[2].min, d[2].extent};
}

void ExpectUnchangedOutside(const TestImage& after, const std::vector<uint8_t>& before,
                            const Region& region) {
  const std::vector<uint8_t> now = after.Bytes();
  // Marking single bytes leaves the gaps between samples and rows outside the region, so writes
  // there are caught too. The before bytes must cover the whole block.
  std::vector<bool> inside(now.size());
  const int bytes = after.buffer_type_bytes();
  for (int c = region.c_min; c < region.c_min + region.channels; ++c)
    for (int y = region.y_min; y < region.y_min + region.height; ++y)
      for (int x = region.x_min; x < region.x_min + region.width; ++x)
        for (int b = 0; b < bytes; ++b) inside[after.Offset(x, y, c) + b] = true;
  for (size_t i = 0; i < now.size(); ++i) {
    if (!inside[i] && now[i] != before[i]) {
      ADD_FAILURE() << "byte " << i << " outside the region changed";
      return;
    }
  }
}

}  // namespace vora::testing
