// Images for testing generated code, which sanitizers do not see: the samples end right before an
// inaccessible page (or begin right after one), and every byte of the block starts random, so that
// a write between the samples shows as well as a write past them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "HalideRuntime.h"
#include "gtest/gtest.h"

namespace vora::testing {

struct Dim {
  int min;
  int extent;
  int stride;
};

enum class Guard { kAfter, kBefore };

class TestImage {
 public:
  // Unsigned samples of `bits` bits.
  TestImage(int bits, const std::array<Dim, 3>& dims, Guard guard = Guard::kAfter,
            uint32_t seed = 1);
  // A dense image of `channels` interleaved channels.
  static TestImage Interleaved(int bits, int width, int height, int channels,
                               Guard guard = Guard::kAfter, uint32_t seed = 1);
  ~TestImage();
  TestImage(TestImage&& other) noexcept;
  TestImage(const TestImage&) = delete;
  TestImage& operator=(const TestImage&) = delete;

  // The descriptor, as the image was made unless a test changed it.
  halide_buffer_t* buffer() { return &buffer_; }
  const std::array<Dim, 3>& dims() const { return dims_; }
  int buffer_type_bytes() const { return bytes_per_sample_; }

  uint32_t Get(int x, int y, int c) const;
  // Where sample (x, y, c) begins in `Bytes()`.
  size_t Offset(int x, int y, int c) const;
  void Set(int x, int y, int c, uint32_t value);
  // Every byte of the block, samples and gaps.
  std::vector<uint8_t> Bytes() const;

 private:
  int bytes_per_sample_;
  std::array<Dim, 3> dims_;
  uint8_t* mapping_ = nullptr;
  size_t mapping_size_ = 0;
  uint8_t* block_ = nullptr;
  size_t block_size_ = 0;
  uint8_t* host_ = nullptr;
  halide_dimension_t halide_dims_[3];
  halide_buffer_t buffer_;
};

// A box of samples: columns, rows and channels.
struct Region {
  int x_min, width, y_min, height, c_min, channels;
};

// The region of an image's own dimensions.
Region RegionOf(const TestImage& image);

// Checks that no byte of `after`'s block outside `region` differs from `before`, the bytes of the
// same image before the call.
void ExpectUnchangedOutside(const TestImage& after, const std::vector<uint8_t>& before,
                            const Region& region);

// Checks that `after` holds expected(x, y, c) over `region` and nothing else changed. Reports the
// first wrong sample.
template <typename Expected>
void ExpectWritten(const TestImage& after, const std::vector<uint8_t>& before, const Region& region,
                   Expected expected) {
  int wrong = 0;
  for (int c = region.c_min; c < region.c_min + region.channels; ++c) {
    for (int y = region.y_min; y < region.y_min + region.height; ++y) {
      for (int x = region.x_min; x < region.x_min + region.width; ++x) {
        const uint32_t want = expected(x, y, c);
        const uint32_t got = after.Get(x, y, c);
        if (got != want && wrong++ == 0) {
          ADD_FAILURE() << "sample (" << x << ", " << y << ", " << c << ") is " << got << ", not "
                        << want;
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0) << "wrong samples";
  ExpectUnchangedOutside(after, before, region);
}

}  // namespace vora::testing
