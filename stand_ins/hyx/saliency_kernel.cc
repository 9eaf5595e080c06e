// The DSP's own reading of a frame and its own box search. It shares nothing with the library's
// road on purpose, so that each road checks the other.
#include "stand_ins/hyx/saliency_kernel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "stand_ins/hyx/kel_connection.h"

namespace hyx_stand_in {
namespace {

constexpr int kMapWidth = 256;
constexpr int kMapHeight = 192;
constexpr uint64_t kInputBytes = uint64_t{kMapWidth} * kMapHeight * 3 * sizeof(float);

// The kernel's arguments, in order.
enum Argument {
  kImageParams,
  kLuma,
  kChroma,
  kPostprocessParams,
  kMap,
  kBoxes,
  kInferenceCommand,
  kAcceleratorInput,
  kAcceleratorOutput,
  kAcquireCommand,
  kReleaseCommand,
  kArgumentCount
};

template <typename T>
T Read(const uint8_t* block, size_t offset) {
  T value;
  std::memcpy(&value, block + offset, sizeof value);
  return value;
}

struct Frame {
  uint32_t width, height, map_width, map_height, luma_size;
};

struct Search {
  int32_t stride = 0;
  std::vector<float> aspect_ratios;
  std::vector<float> scales;
  bool evaluate_roi = false;
  int32_t roi[4] = {};  // x, y, width, height, in map pixels.
  float banned_zone_expansion = 1.0f;
};

// False for a parameter block that does not hold what the search needs.
bool ReadSearch(const uint8_t* block, Search& search) {
  search.stride = Read<int32_t>(block, 12);
  const uint32_t aspect_count = Read<uint32_t>(block, 16);
  const uint32_t scale_count = Read<uint32_t>(block, 36);
  if (aspect_count > 4 || scale_count > 4) return false;
  for (uint32_t i = 0; i < aspect_count; ++i)
    search.aspect_ratios.push_back(Read<float>(block, 20 + 4 * i));
  for (uint32_t i = 0; i < scale_count; ++i)
    search.scales.push_back(Read<float>(block, 40 + 4 * i));
  search.evaluate_roi = block[56] != 0;
  for (int i = 0; i < 4; ++i) search.roi[i] = Read<int32_t>(block, 60 + 4 * i);
  search.banned_zone_expansion = Read<float>(block, 80);
  return true;
}

// One channel of an 8-bit plane of `width` x `height` samples, `channels` to a sample, resampled
// to the map's size: whole boxes where the plane shrinks by whole factors, bilinear otherwise.
std::vector<uint8_t> Resample(const uint8_t* plane, uint32_t width, uint32_t height, int channels,
                              int channel) {
  std::vector<uint8_t> out(size_t{kMapWidth} * kMapHeight);
  const auto at = [&](int64_t x, int64_t y) {
    x = std::clamp<int64_t>(x, 0, width - 1);
    y = std::clamp<int64_t>(y, 0, height - 1);
    return plane[(y * width + x) * channels + channel];
  };
  if (width % kMapWidth == 0 && height % kMapHeight == 0) {
    const uint32_t fx = width / kMapWidth;
    const uint32_t fy = height / kMapHeight;
    const uint32_t count = fx * fy;
    for (int y = 0; y < kMapHeight; ++y) {
      for (int x = 0; x < kMapWidth; ++x) {
        uint32_t sum = 0;
        for (uint32_t v = 0; v < fy; ++v)
          for (uint32_t u = 0; u < fx; ++u) sum += at(x * fx + u, y * fy + v);
        out[y * kMapWidth + x] = static_cast<uint8_t>((sum + count / 2) / count);
      }
    }
    return out;
  }
  const double sx = static_cast<double>(width) / kMapWidth;
  const double sy = static_cast<double>(height) / kMapHeight;
  for (int y = 0; y < kMapHeight; ++y) {
    const double v = std::max(0.0, (y + 0.5) * sy - 0.5);
    const int64_t y0 = static_cast<int64_t>(v);
    const double wy = v - y0;
    for (int x = 0; x < kMapWidth; ++x) {
      const double u = std::max(0.0, (x + 0.5) * sx - 0.5);
      const int64_t x0 = static_cast<int64_t>(u);
      const double wx = u - x0;
      const double top = at(x0, y0) * (1 - wx) + at(x0 + 1, y0) * wx;
      const double bottom = at(x0, y0 + 1) * (1 - wx) + at(x0 + 1, y0 + 1) * wx;
      out[y * kMapWidth + x] = static_cast<uint8_t>(std::lround(top * (1 - wy) + bottom * wy));
    }
  }
  return out;
}

// Sums of the map over [0, x) x [0, y), at (x, y) of a (W + 1) x (H + 1) table.
class Sums {
 public:
  Sums(const float* map, int width, int height)
      : width_(width), height_(height), table_(size_t(width + 1) * (height + 1), 0.0f) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        At(x + 1, y + 1) = ((map[y * width + x] + At(x + 1, y)) + At(x, y + 1)) - At(x, y);
      }
    }
  }
  int width() const { return width_; }
  int height() const { return height_; }

  // The mean over [x0, x1) x [y0, y1), or -1 for a box of no area.
  float Mean(int64_t x0, int64_t x1, int64_t y0, int64_t y1) const {
    const int64_t area = (y1 - y0) * (x1 - x0);
    if (area < 1) return -1.0f;
    return (At(x1, y1) + At(x0, y0) - At(x1, y0) - At(x0, y1)) / static_cast<float>(area);
  }

 private:
  float& At(int64_t x, int64_t y) { return table_[y * (width_ + 1) + x]; }
  float At(int64_t x, int64_t y) const { return table_[y * (width_ + 1) + x]; }

  int width_;
  int height_;
  std::vector<float> table_;
};

struct Box {
  int64_t x0, x1, y0, y1;
  float score;
};

// The candidate of the highest mean that does not overlap `banned`; the whole map with score 0
// when none beats 0.
Box BestBox(const Sums& sums, const Search& search, const Box* banned) {
  Box best{0, sums.width(), 0, sums.height(), 0.0f};
  const int64_t step = std::abs(int64_t{search.stride});
  if (step == 0) return best;
  for (int64_t cy = 0; cy < sums.height(); cy += step) {
    for (int64_t cx = 0; cx < sums.width(); cx += step) {
      for (const float scale : search.scales) {
        for (const float aspect : search.aspect_ratios) {
          const float root = std::sqrt(scale * aspect);
          if (!(root > 0.0f) || root > 1e9f) continue;
          const int64_t w = std::lround(root);
          const float tall = static_cast<float>(w) / aspect;
          if (!(tall >= 0.5f) || tall > 1e9f) continue;
          const int64_t h = std::lround(tall);
          const int64_t x0 = cx - w / 2;
          const int64_t y0 = cy - h / 2;
          const int64_t x1 = x0 + w;
          const int64_t y1 = y0 + h;
          if (x0 < 0 || y0 < 0 || x1 >= sums.width() || y1 >= sums.height() || w <= 0 || h < 1)
            continue;
          if (banned != nullptr) {
            const int64_t ix0 = std::max(x0, banned->x0);
            const int64_t ix1 = std::min(x1, banned->x1);
            const int64_t iy0 = std::max(y0, banned->y0);
            const int64_t iy1 = std::min(y1, banned->y1);
            if (ix1 >= ix0 && iy1 >= iy0 && (ix1 - ix0) * (iy1 - iy0) > 0) continue;
          }
          const float mean = sums.Mean(x0, x1, y0, y1);
          if (mean > best.score) best = {x0, x1, y0, y1, mean};
        }
      }
    }
  }
  return best;
}

// Writes a box as fractions of the map, which are fractions of the frame: x, y, width, height.
void WriteBox(const Box& box, const Sums& sums, uint8_t* out) {
  const float width = static_cast<float>(sums.width());
  const float height = static_cast<float>(sums.height());
  const float x0 = box.x0 / width;
  const float x1 = box.x1 / width;
  const float y0 = box.y0 / height;
  const float y1 = box.y1 / height;
  const float values[5] = {x0, y0, x1 - x0, y1 - y0, box.score};
  std::memcpy(out, values, sizeof values);
}

float RoiScore(const Sums& sums, const int32_t roi[4]) {
  // A region that reaches outside the map is scored on the part inside it.
  const auto clamp = [](int64_t value, int64_t limit) {
    return std::clamp<int64_t>(value, 0, limit);
  };
  const int64_t x0 = clamp(roi[0], sums.width());
  const int64_t x1 = clamp(int64_t{roi[0]} + roi[2], sums.width());
  const int64_t y0 = clamp(roi[1], sums.height());
  const int64_t y1 = clamp(int64_t{roi[1]} + roi[3], sums.height());
  return sums.Mean(x0, x1, y0, y1);
}

// Acquire, inference and release, the release even after a failure.
bool RunAccelerator(const KernelCall& call) {
  const auto execute = [&call](int argument) {
    const uint8_t* block = call.buffers[argument].seen;
    return call.kel->Execute(Read<uint64_t>(block, 0), Read<uint32_t>(block, 8)) == 0;
  };
  const bool ran = execute(kAcquireCommand) && execute(kInferenceCommand);
  const bool released = execute(kReleaseCommand);
  return ran && released;
}

bool SizesFit(const std::vector<KernelBuffer>& buffers, const Frame& frame) {
  const uint64_t pixels = uint64_t{frame.width} * frame.height;
  const uint64_t map_bytes = uint64_t{frame.map_width} * frame.map_height * sizeof(float);
  const uint64_t needed[kArgumentCount] = {
      64, pixels, frame.luma_size + pixels / 2, 128, map_bytes, 44, 12, kInputBytes, map_bytes,
      12, 12};
  for (int i = 0; i < kArgumentCount; ++i) {
    if (buffers[i].size < needed[i]) return false;
  }
  return true;
}

}  // namespace

int SaliencyKernel(const KernelCall& call) {
  const std::vector<KernelBuffer>& buffers = call.buffers;
  if (buffers.size() != kArgumentCount || call.kel == nullptr) return 1;
  if (buffers[kImageParams].size < 64) return 1;
  const uint8_t* image = buffers[kImageParams].seen;
  const Frame frame{Read<uint32_t>(image, 0), Read<uint32_t>(image, 4), Read<uint32_t>(image, 8),
                    Read<uint32_t>(image, 12), Read<uint32_t>(image, 16)};
  if (frame.width < 2 || frame.height < 2 || frame.width % 2 != 0 || frame.height % 2 != 0 ||
      frame.map_width != kMapWidth || frame.map_height != kMapHeight || !SizesFit(buffers, frame)) {
    return 1;
  }
  Search search;
  if (!ReadSearch(buffers[kPostprocessParams].seen, search)) return 1;

  const std::vector<uint8_t> luma = Resample(buffers[kLuma].seen, frame.width, frame.height, 1, 0);
  const uint8_t* chroma = buffers[kChroma].seen + frame.luma_size;
  const std::vector<uint8_t> u = Resample(chroma, frame.width / 2, frame.height / 2, 2, 0);
  const std::vector<uint8_t> v = Resample(chroma, frame.width / 2, frame.height / 2, 2, 1);
  auto* input = reinterpret_cast<float*>(buffers[kAcceleratorInput].memory);
  const float scale = 1.0f / 255.0f;
  for (size_t i = 0; i < luma.size(); ++i) {
    input[3 * i] = luma[i] * scale;
    input[3 * i + 1] = u[i] * scale;
    input[3 * i + 2] = v[i] * scale;
  }
  if (!RunAccelerator(call)) return 1;

  // The accelerator wrote its output after every flush: the DSP reads the memory itself.
  std::vector<float> map(size_t{kMapWidth} * kMapHeight);
  std::memcpy(map.data(), buffers[kAcceleratorOutput].memory, map.size() * sizeof(float));
  for (float& value : map) {
    if (value < 0.0f) value = 0.0f;
    if (value > 1.0f) value = 1.0f;
  }
  std::memcpy(buffers[kMap].memory, map.data(), map.size() * sizeof(float));

  const Sums sums(map.data(), kMapWidth, kMapHeight);
  const Box first = BestBox(sums, search, nullptr);
  // The zone banned for the second box: the first one grown by the expansion, in fractions.
  const float width = kMapWidth;
  const float height = kMapHeight;
  const float x0 = first.x0 / width;
  const float x1 = first.x1 / width;
  const float y0 = first.y0 / height;
  const float y1 = first.y1 / height;
  const float e = search.banned_zone_expansion;
  const float dx = ((x1 - x0) * e) * 0.5f;
  const float dy = (e * (y1 - y0)) * 0.5f;
  const auto pixel = [](float fraction, float size) {
    return static_cast<int64_t>(std::round(fraction * size));
  };
  const Box banned{pixel(x0 - dx, width), pixel(x1 + dx, width), pixel(y0 - dy, height),
                   pixel(y1 + dy, height), 0.0f};
  const Box second = BestBox(sums, search, &banned);

  uint8_t record[44] = {};
  WriteBox(first, sums, record);
  WriteBox(second, sums, record + 20);
  const float roi_score = search.evaluate_roi ? RoiScore(sums, search.roi) : 0.0f;
  std::memcpy(record + 40, &roi_score, sizeof roi_score);
  std::memcpy(buffers[kBoxes].memory, record, sizeof record);
  return 0;
}

}  // namespace hyx_stand_in
