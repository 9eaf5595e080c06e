/*
 * Works out, axis by axis, the padding and window reach of a windowed operator. VALID pads
 * nothing; SAME derives a total per axis, refuses one as large as the kernel, and splits the rest.
 */
#include "platforms/tarpon/model/padding.h"

#include <algorithm>

#include "absl/strings/str_format.h"
#include "util/status.h"

namespace platforms::tarpon::model {
namespace {

// The total SAME padding of one axis. The values come from models, so the arithmetic is wide enough
// for any.
int64_t SamePadding(int64_t size, int64_t kernel, int64_t stride) {
  // A stride of 0 would trap in the division; with quotient 0 the whole size becomes the
  // remainder.
  const int64_t quotient = stride == 0 ? 0 : size / stride;
  const int64_t remainder = size - quotient * stride;
  return std::max<int64_t>(0, remainder != 0 ? kernel - remainder : kernel - stride);
}

struct Axis {
  int before;
  int after;
  int window_before;
  int window_after;
};

// An odd total puts the extra row after: pad 3 with kernel 4 gives 1 before and 2 after. The
// window reaches always add up to kernel - 1.
Axis Split(int64_t pad, int64_t kernel) {
  const int64_t before = pad / 2;
  return {static_cast<int>(before), static_cast<int>(pad - before), static_cast<int>(before),
          static_cast<int>(kernel - 1 - before)};
}

}  // namespace

absl::StatusOr<Padding> ComputePadding(PaddingType type, int size_x, int size_y, int size_z,
                                       int kernel_x, int kernel_y, int kernel_z, int stride_x,
                                       int stride_y, int stride_z) {
  Axis x = Split(0, kernel_x);
  Axis y = Split(0, kernel_y);
  Axis z = Split(0, kernel_z);
  if (type == PaddingType::kSame) {
    // Depth, then height, then width: with several bad axes, the first in this order is the one
    // reported.
    const int64_t pad_z = SamePadding(size_z, kernel_z, stride_z);
    if (pad_z >= kernel_z) {
      return util::InvalidArgumentError(absl::StrFormat(
          "Invalid pad_along_depth=%d. kernel_w_size=%d.", static_cast<int>(pad_z), kernel_z));
    }
    const int64_t pad_y = SamePadding(size_y, kernel_y, stride_y);
    if (pad_y >= kernel_y) {
      return util::InvalidArgumentError(absl::StrFormat(
          "Invalid pad_along_height=%d. kernel_y_dim=%d.", static_cast<int>(pad_y), kernel_y));
    }
    const int64_t pad_x = SamePadding(size_x, kernel_x, stride_x);
    if (pad_x >= kernel_x) {
      return util::InvalidArgumentError(absl::StrFormat(
          "Invalid pad_along_width=%d. kernel_x_dim=%d.", static_cast<int>(pad_x), kernel_x));
    }
    x = Split(pad_x, kernel_x);
    y = Split(pad_y, kernel_y);
    z = Split(pad_z, kernel_z);
  }
  // Filled by position, so the order must follow the fields of Padding: depth, height, width, the
  // reverse of the arguments.
  return Padding{z.before,        y.before,       x.before,        z.after,
                 y.after,         x.after,        z.window_before, y.window_before,
                 x.window_before, z.window_after, y.window_after,  x.window_after};
}

absl::StatusOr<Padding> ComputePadding(PaddingType type, int size_x, int size_y, int kernel_x,
                                       int kernel_y, int stride_x, int stride_y) {
  // Size, kernel and stride 1 give depth no padding under either type.
  return ComputePadding(type, size_x, size_y, 1, kernel_x, kernel_y, 1, stride_x, stride_y, 1);
}

}  // namespace platforms::tarpon::model
