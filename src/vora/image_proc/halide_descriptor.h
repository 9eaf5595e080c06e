// Halide buffer descriptors over image views, for the generated pipelines.
#pragma once

#include <cstdint>

#include "HalideRuntime.h"
#include "nda/array.h"

namespace vora {

// A `halide_buffer_t` of three dimensions (column, row, channel) that owns its dimension records.
// Not movable: the descriptor points into itself.
class HalideDescriptor {
 public:
  // Unsigned samples of `bits` bits over `view`'s samples, with the view's mins. The samples are
  // not owned.
  template <typename T>
  explicit HalideDescriptor(const nda::array_ref<T>& view, int bits = 8)
      : HalideDescriptor(const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(view.base())),
                         view.shape(), bits) {}
  HalideDescriptor(uint8_t* host, const nda::shape& shape, int bits);
  HalideDescriptor(const HalideDescriptor&) = delete;
  HalideDescriptor& operator=(const HalideDescriptor&) = delete;

  halide_buffer_t* get() { return &buffer_; }
  halide_buffer_t& operator*() { return buffer_; }
  halide_buffer_t* operator->() { return &buffer_; }

 private:
  halide_dimension_t dims_[3];
  halide_buffer_t buffer_;
};

}  // namespace vora
