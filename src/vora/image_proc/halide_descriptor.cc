#include "vora/image_proc/halide_descriptor.h"

namespace vora {

HalideDescriptor::HalideDescriptor(uint8_t* host, const nda::shape& shape, int bits) {
  // Only the low 32 bits of extents and strides reach the pipelines, which check what they get.
  dims_[0] = {static_cast<int32_t>(shape.x.min), static_cast<int32_t>(shape.x.extent),
              static_cast<int32_t>(shape.x.stride), 0};
  dims_[1] = {static_cast<int32_t>(shape.y.min), static_cast<int32_t>(shape.y.extent),
              static_cast<int32_t>(shape.y.stride), 0};
  dims_[2] = {0, static_cast<int32_t>(shape.channels), 1, 0};
  buffer_ = {};
  buffer_.host = host;
  buffer_.type = halide_type_t(halide_type_uint, static_cast<uint8_t>(bits), 1);
  buffer_.dimensions = 3;
  buffer_.dim = dims_;
}

}  // namespace vora
