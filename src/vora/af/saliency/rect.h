// Axis-aligned rectangles of the saliency map, as half-open ranges x0 <= x < x1 and y0 <= y < y1.
#pragma once

#include <cstdint>

namespace vora::af {

// In map pixels; the corners index the summed-area table.
struct PixelRect {
  int32_t x0 = 0;
  int32_t x1 = 0;
  int32_t y0 = 0;
  int32_t y1 = 0;

  friend bool operator==(const PixelRect& a, const PixelRect& b) {
    return a.x0 == b.x0 && a.x1 == b.x1 && a.y0 == b.y0 && a.y1 == b.y1;
  }
};

// In fractions of the map's width (x) and height (y).
struct NormalizedRect {
  float x0 = 0.0f;
  float x1 = 0.0f;
  float y0 = 0.0f;
  float y1 = 0.0f;

  friend bool operator==(const NormalizedRect& a, const NormalizedRect& b) {
    return a.x0 == b.x0 && a.x1 == b.x1 && a.y0 == b.y0 && a.y1 == b.y1;
  }
};

// Rounds half away from zero, saturating at the ends of int32; NaN gives 0. Every float that the
// search turns into a pixel count or coordinate goes through here, so hostile parameters give
// rejected boxes rather than undefined conversions.
int32_t RoundToInt32(float value);

// {round(x0 * width), round(x1 * width), round(y0 * height), round(y1 * height)}.
PixelRect ToPixelRect(const NormalizedRect& rect, int32_t width, int32_t height);

// {0, width, 0, height}.
PixelRect RectFromSize(int32_t width, int32_t height);

// Negative when exactly one side is reversed. Exact for sides of up to 2^31 pixels, which covers
// every rectangle that reaches into the map.
int64_t RectArea(const PixelRect& rect);

NormalizedRect ToNormalizedRect(const PixelRect& rect, int32_t width, int32_t height);

// Grows each side by dx or dy, without clamping.
NormalizedRect ExpandRect(const NormalizedRect& rect, float dx, float dy);

}  // namespace vora::af
