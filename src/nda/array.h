// Strided three-dimensional arrays: x, y and an interleaved channel dimension whose stride is
// always 1.
//
// `array_ref` views samples that it does not own; `array` owns them, taking its block from an
// allocator that it keeps. Extents, strides and mins are in elements. Neither type is thread-safe
// to mutate; views of disjoint samples may be written from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>
#include <utility>

#include "vora/base/aligned_memory.h"

namespace nda {

using index_t = std::int64_t;

// The stride of a dimension that an `array` is still to choose: see
// `internal::resolve_unknown_stride`.
inline constexpr index_t kUnknownStride = -9;

struct dim {
  index_t min = 0;
  index_t extent = 0;
  index_t stride = kUnknownStride;

  index_t max() const { return min + extent - 1; }
  bool operator==(const dim& other) const {
    return min == other.min && extent == other.extent && stride == other.stride;
  }
};

// Column, row and channel dimensions. The channel dimension starts at 0 and has stride 1.
struct shape {
  dim x;
  dim y;
  index_t channels = 1;

  // A dense shape: x stride `channels`, y stride `channels * width`.
  static shape dense(index_t width, index_t height, index_t channels) {
    return {{0, width, channels}, {0, height, channels * width}, channels};
  }

  index_t width() const { return x.extent; }
  index_t height() const { return y.extent; }

  // How many elements the samples span, from the lowest address to the highest; 0 or less when
  // there are none.
  index_t flat_size() const;
  // The same shape with its unknown strides chosen, x first.
  shape resolved() const;

  bool operator==(const shape& other) const {
    return x == other.x && y == other.y && channels == other.channels;
  }
};

namespace internal {

// The smallest positive stride at which a dimension of `extent` elements overlaps none of the
// dimensions of `s` whose strides are known. Dimensions whose stride is still unknown are ignored.
index_t resolve_unknown_stride(index_t extent, const shape& s);

}  // namespace internal

template <typename T>
class array_ref {
 public:
  array_ref() = default;
  // `base` addresses the sample at (x.min, y.min, 0). Unknown strides are resolved.
  array_ref(T* base, const shape& s) : base_(base), shape_(s.resolved()) {}
  array_ref(T* base, index_t width, index_t height, index_t channels)
      : array_ref(base, shape::dense(width, height, channels)) {}

  // A view of const samples from one of mutable samples.
  template <typename U, typename = std::enable_if_t<std::is_same_v<const U, T>>>
  array_ref(const array_ref<U>& other) : base_(other.base()), shape_(other.shape()) {}  // NOLINT

  T* base() const { return base_; }
  const nda::shape& shape() const { return shape_; }
  const dim& x() const { return shape_.x; }
  const dim& y() const { return shape_.y; }
  index_t width() const { return shape_.x.extent; }
  index_t height() const { return shape_.y.extent; }
  index_t channels() const { return shape_.channels; }

  // True when there is no pointer or no sample.
  bool empty() const { return base_ == nullptr || width() * height() * channels() < 1; }

  T* address(index_t x, index_t y, index_t c = 0) const {
    return base_ + (x - shape_.x.min) * shape_.x.stride + (y - shape_.y.min) * shape_.y.stride + c;
  }
  T& operator()(index_t x, index_t y, index_t c = 0) const { return *address(x, y, c); }

 private:
  T* base_ = nullptr;
  nda::shape shape_;
};

// Gives heap blocks aligned to `Alignment`, never null: the process ends when the heap is
// exhausted.
template <typename T, std::size_t Alignment = alignof(T)>
struct aligned_allocator {
  using value_type = T;

  T* allocate(std::size_t count) const {
    return static_cast<T*>(vora::AllocateAligned(count, sizeof(T), Alignment));
  }
  void deallocate(T* block, std::size_t /*count*/) const { std::free(block); }
};

// Owns the samples of a shape. The block comes from `Allocator::allocate(flat size)` unless the
// shape holds no sample, and goes back through `deallocate` with the same count when the array
// ends. Samples are not initialised. Movable, not copyable.
template <typename T, typename Allocator = aligned_allocator<T>>
class array {
 public:
  array() = default;
  explicit array(const nda::shape& s, Allocator allocator = Allocator())
      : allocator_(std::move(allocator)), shape_(s.resolved()) {
    const index_t size = shape_.flat_size();
    if (size <= 0) return;
    block_size_ = static_cast<std::size_t>(size);
    block_ = allocator_.allocate(block_size_);
    base_ = block_;
    // A dimension with a negative stride has its first sample at the high end of the block.
    if (shape_.x.stride < 0) base_ += -shape_.x.stride * (shape_.x.extent - 1);
    if (shape_.y.stride < 0) base_ += -shape_.y.stride * (shape_.y.extent - 1);
  }
  array(index_t width, index_t height, index_t channels, Allocator allocator = Allocator())
      : array(nda::shape{{0, width}, {0, height}, channels}, std::move(allocator)) {}

  array(array&& other) noexcept { *this = std::move(other); }
  array& operator=(array&& other) noexcept {
    if (this != &other) {
      release();
      allocator_ = std::move(other.allocator_);
      block_ = std::exchange(other.block_, nullptr);
      block_size_ = std::exchange(other.block_size_, 0);
      base_ = std::exchange(other.base_, nullptr);
      shape_ = std::exchange(other.shape_, nda::shape());
    }
    return *this;
  }
  array(const array&) = delete;
  array& operator=(const array&) = delete;
  ~array() { release(); }

  array_ref<T> ref() const { return array_ref<T>(base_, shape_); }
  array_ref<const T> cref() const { return array_ref<const T>(base_, shape_); }
  operator array_ref<T>() const { return ref(); }         // NOLINT
  operator array_ref<const T>() const { return cref(); }  // NOLINT

  T* base() const { return base_; }
  const nda::shape& shape() const { return shape_; }
  index_t width() const { return shape_.x.extent; }
  index_t height() const { return shape_.y.extent; }
  index_t channels() const { return shape_.channels; }
  bool empty() const { return ref().empty(); }
  T& operator()(index_t x, index_t y, index_t c = 0) const { return ref()(x, y, c); }

  const Allocator& allocator() const { return allocator_; }

 private:
  void release() {
    if (block_ != nullptr) allocator_.deallocate(block_, block_size_);
    block_ = nullptr;
    block_size_ = 0;
    base_ = nullptr;
  }

  Allocator allocator_;
  T* block_ = nullptr;
  std::size_t block_size_ = 0;
  T* base_ = nullptr;
  nda::shape shape_;
};

}  // namespace nda
