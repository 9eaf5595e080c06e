// The implicit padding of windowed operators.
#pragma once

#include <cstdint>

#include "absl/status/statusor.h"

namespace platforms::tarpon::model {

enum class PaddingType { kValid = 1, kSame = 2 };

// The zero rows added before and after the input on each axis, and how far the kernel window
// reaches before and after its anchor.
struct Padding {
  int32_t depth_before = 0;
  int32_t height_before = 0;
  int32_t width_before = 0;
  int32_t depth_after = 0;
  int32_t height_after = 0;
  int32_t width_after = 0;
  int32_t depth_window_before = 0;
  int32_t height_window_before = 0;
  int32_t width_window_before = 0;
  int32_t depth_window_after = 0;
  int32_t height_window_after = 0;
  int32_t width_window_after = 0;
};

// Sizes, kernels and strides are given x (width), y (height), z (depth). SAME padding that would be
// as large as the kernel is INVALID_ARGUMENT.
absl::StatusOr<Padding> ComputePadding(PaddingType type, int size_x, int size_y, int size_z,
                                       int kernel_x, int kernel_y, int kernel_z, int stride_x,
                                       int stride_y, int stride_z);
absl::StatusOr<Padding> ComputePadding(PaddingType type, int size_x, int size_y, int kernel_x,
                                       int kernel_y, int stride_x, int stride_y);

}  // namespace platforms::tarpon::model
