/*
 * Converts rectangles between map pixels and fractions of the map, and measures and grows them.
 * The way to pixels rounds and saturates; the way back is a plain division, so a width or height
 * of 0 gives infinities or NaN.
 */
#include "vora/af/saliency/rect.h"

#include <cmath>
#include <limits>

namespace vora::af {

int32_t RoundToInt32(float value) {
  // Must come first: a NaN fails both limit comparisons below and would reach the cast, which is
  // undefined for it.
  if (std::isnan(value)) return 0;
  const float rounded = std::round(value);
  // 2^31 is exact in float; every float below it converts without overflow.
  constexpr float kLimit = 2147483648.0f;
  if (rounded >= kLimit) return std::numeric_limits<int32_t>::max();
  // Strict, unlike the test above, because -2^31 itself fits int32 while 2^31 does not.
  if (rounded < -kLimit) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(rounded);
}

PixelRect ToPixelRect(const NormalizedRect& rect, int32_t width, int32_t height) {
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  return {RoundToInt32(rect.x0 * w), RoundToInt32(rect.x1 * w), RoundToInt32(rect.y0 * h),
          RoundToInt32(rect.y1 * h)};
}

PixelRect RectFromSize(int32_t width, int32_t height) { return {0, width, 0, height}; }

int64_t RectArea(const PixelRect& rect) {
  // Widened before subtracting: from -2^31 to 2^31 - 1 a side is 2^32 - 1 long, too much for
  // int32.
  return (int64_t{rect.y1} - rect.y0) * (int64_t{rect.x1} - rect.x0);
}

NormalizedRect ToNormalizedRect(const PixelRect& rect, int32_t width, int32_t height) {
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  return {static_cast<float>(rect.x0) / w, static_cast<float>(rect.x1) / w,
          static_cast<float>(rect.y0) / h, static_cast<float>(rect.y1) / h};
}

NormalizedRect ExpandRect(const NormalizedRect& rect, float dx, float dy) {
  return {rect.x0 - dx, rect.x1 + dx, rect.y0 - dy, rect.y1 + dy};
}

}  // namespace vora::af
