// The results that must not depend on the processor: the bytes that the resampler and the NV12
// pre-processing write, and the boxes that the search finds on a given map. The expected values
// are written down once, so that every architecture that runs this test is held to the same ones.
// Inputs use only the standard's exactly specified generator and plain arithmetic, never libm.
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "gtest/gtest.h"
#include "nda/array.h"
#include "vora/af/saliency/bbox_parameters.h"
#include "vora/af/saliency/box_search.h"
#include "vora/af/saliency/preprocessing.h"
#include "vora/image/yuv.h"
#include "vora/image_proc/resample.h"

namespace vora {
namespace {

// FNV-1a, over the bytes as they lie in memory.
uint64_t Digest(const void* data, size_t size) {
  // The hash depends on the order of the bytes as well as their values, so two swapped samples
  // change it. The product wraps modulo 2^64, which is well defined for unsigned integers.
  uint64_t hash = 0xcbf29ce484222325u;
  for (size_t i = 0; i < size; ++i) {
    hash = (hash ^ static_cast<const uint8_t*>(data)[i]) * 0x100000001b3u;
  }
  return hash;
}

// Takes the top 8 of the generator's 32 bits, so 0xAB123456 gives 0xAB. The standard's
// distributions are avoided because each library may implement them differently and would then
// yield other samples from the same seed.
std::vector<uint8_t> Noise(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> samples(size);
  for (uint8_t& sample : samples) sample = static_cast<uint8_t>(random() >> 24);
  return samples;
}

// Without worker threads, the way work is divided among them cannot affect a digest.
Context Unthreaded() { return Context(GetUnthreadedTaskSystem()); }

// An interpolating cubic that reaches 2 samples to each side: 1 at 0, and 0 at 1 and 2. Halfway
// between samples the four weights are -0.0625, 0.5625, 0.5625 and -0.0625, which sum to 1; the
// negative ones can push a result outside the range of 8 bits.
float Cubic(float t) {
  t = t < 0.0f ? -t : t;
  if (t < 1.0f) return 1.5f * t * t * t - 2.5f * t * t + 1.0f;
  if (t < 2.0f) return -0.5f * t * t * t + 2.5f * t * t - 4.0f * t + 2.0f;
  return 0.0f;
}

// kDefault passes no kernel at all, which leaves the choice to the resampler.
enum class Kernel { kDefault, kTent, kCubic };

// The digest covers the whole output image, so a single changed byte fails the case.
struct ResampleCase {
  int from_width, from_height, channels, to_width, to_height;
  Kernel kernel;
  uint64_t digest;
};

// The kernel appears as its place in the enum: 0 is the default, 1 the tent, 2 the cubic.
std::string Describe(const ResampleCase& c) {
  return absl::StrFormat("%dx%d to %dx%d, %d channels, kernel %d", c.from_width, c.from_height,
                         c.to_width, c.to_height, c.channels, static_cast<int>(c.kernel));
}

// Each of the resampler's roads: bilinear upsampling, box downsampling, separable filtering.
constexpr ResampleCase kResampleCases[] = {
    {100, 75, 1, 256, 192, Kernel::kTent, 0x7439d217d8acd88f},       // bilinear
    {128, 96, 2, 256, 192, Kernel::kTent, 0xfd0b1fabd4d95df7},       // bilinear, interleaved chroma
    {1024, 768, 1, 256, 192, Kernel::kDefault, 0x8cf95ad3a6de1493},  // box, 4x
    {2048, 1536, 2, 256, 192, Kernel::kDefault, 0x2a82828ad4121707},  // box, 8x
    {640, 480, 1, 256, 192, Kernel::kDefault, 0x5430d6af376755c4},    // area filter
    {320, 240, 2, 256, 192, Kernel::kDefault, 0x77651363c135601a},    // area filter, chroma
    {1920, 1080, 1, 256, 192, Kernel::kDefault, 0x2a5888c0cc91f74c},  // unequal rates
    {960, 540, 2, 256, 192, Kernel::kCubic, 0x9a453609a36ca2fe},      // negative lobes
    {201, 97, 3, 256, 192, Kernel::kCubic, 0x1de95de34e7c96cf},       // enlarging with a filter
    {333, 250, 4, 256, 192, Kernel::kDefault, 0x4742d1a7db6d4407},
};

TEST(SameResultsTest, ResampledBytes) {
  for (const ResampleCase& c : kResampleCases) {
    SCOPED_TRACE(Describe(c));
    // The seed is part of what each digest stands for: the first case uses 100 * 7919 + 1 =
    // 791901. Changing the formula would invalidate every expected value in the table.
    std::vector<uint8_t> src =
        Noise(size_t(c.from_width) * c.from_height * c.channels, c.from_width * 7919u + c.channels);
    std::vector<uint8_t> dst(size_t(c.to_width) * c.to_height * c.channels, 0);
    // Each dimension is given as first index, extent and stride, with the channels innermost. For
    // 128 x 96 with 2 channels, a step in x moves 2 bytes and a step in y moves 256, with no
    // padding between rows.
    const nda::array_ref<const uint8_t> src_view(
        src.data(), nda::shape{{0, c.from_width, c.channels},
                               {0, c.from_height, c.from_width * c.channels},
                               c.channels});
    const nda::array_ref<uint8_t> dst_view(
        dst.data(),
        nda::shape{
            {0, c.to_width, c.channels}, {0, c.to_height, c.to_width * c.channels}, c.channels});
    // Stays empty for kDefault.
    std::function<float(float)> kernel;
    if (c.kernel == Kernel::kTent) kernel = TentKernel;
    if (c.kernel == Kernel::kCubic) kernel = Cubic;
    ASSERT_TRUE(Resample(src_view, kernel, dst_view, Unthreaded(), {}));
    EXPECT_EQ(Digest(dst.data(), dst.size()), c.digest);
  }
}

struct FrameCase {
  int width, height;
  uint64_t digest;
};

// The sizes shrink by 2.5 in both axes, shrink by 7.5 across and 5.625 down, match the network's
// input exactly, and enlarge by 1.28.
constexpr FrameCase kFrameCases[] = {{640, 480, 0x182b08512808d75d},
                                     {1920, 1080, 0x5da204fa3a834ac4},
                                     {256, 192, 0x37d40a478cad6f94},
                                     {200, 150, 0x4f22af94c6a8368a}};

TEST(SameResultsTest, NetworkInputOfAFrame) {
  for (const FrameCase& c : kFrameCases) {
    SCOPED_TRACE(absl::StrFormat("%dx%d", c.width, c.height));
    // NV12 is a full plane of luma followed by interleaved chroma at half the size in each axis,
    // hence 3/2 bytes per pixel: 460800 for 640 x 480.
    std::vector<uint8_t> nv12 = Noise(size_t(c.width) * c.height * 3 / 2, c.width + 31u * c.height);
    // Filled with -1 so that a value the pre-processing failed to write would show in the digest.
    std::vector<float> input(256 * 192 * 3, -1.0f);
    const nda::array_ref<float> input_view(input.data(),
                                           nda::shape{{0, 256, 3}, {0, 192, 256 * 3}, 3});
    ASSERT_TRUE(af::PreprocessYuv(YuvImageView(c.width, c.height, nv12.data(), YuvFormat::kNv12),
                                  input_view, Unthreaded()));
    // This hashes the floats' bits, so a difference in the last place of one sample is enough to
    // fail.
    EXPECT_EQ(Digest(input.data(), input.size() * sizeof(float)), c.digest);
  }
}

// Bright discs of falling brightness on faint noise, in rational functions only.
Halide::Runtime::Buffer<float> BlobMap(uint32_t seed) {
  constexpr int kWidth = 256, kHeight = 192;
  std::mt19937 random(seed);
  Halide::Runtime::Buffer<float> map(kWidth, kHeight, 1);
  struct Blob {
    float x, y, radius, peak;
  };
  std::vector<Blob> blobs;
  blobs.reserve(4);
  for (int i = 0; i < 4; ++i) {
    // Braces evaluate their elements from left to right, so the draws go to x, y, radius and peak
    // in that order everywhere; the arguments of an ordinary call would have no fixed order. The
    // radius lies in 8 to 47 and the peak in 0.2 to 0.999.
    blobs.push_back({float(random() % kWidth), float(random() % kHeight), float(8 + random() % 40),
                     float(200 + random() % 800) / 1000.0f});
  }
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // One draw per pixel in row order, after the discs' draws, so reordering the loops would
      // give another map. The noise stays below 0.05.
      float value = float(random() % 1000) / 20000.0f;
      for (const Blob& b : blobs) {
        const float dx = float(x) - b.x, dy = float(y) - b.y;
        // A disc falls to half its peak at its radius: a peak of 0.8 and a radius of 10 add 0.4 at
        // a distance of 10. Discs add up where they overlap, so the map can exceed 1.
        value += b.peak / (1.0f + (dx * dx + dy * dy) / (b.radius * b.radius));
      }
      map(x, y, 0) = value;
    }
  }
  return map;
}

struct BoxCase {
  uint32_t seed;
  int frame_width, frame_height;
  af::ScoredBox first, second;
};

// Hexadecimal floats print exactly, so equal text means equal values with no tolerance. The order
// is that of the table's entries, which lets a failure's output be compared with them directly.
std::string Describe(const af::ScoredBox& b) {
  return absl::StrFormat("{%a, %a, %a, %a}, %a", b.box.x0, b.box.x1, b.box.y0, b.box.y1, b.score);
}

// The box edges are fractions of the map's size: 0x1.8ap-1 is 0.76953125, column 197 of 256.
// Frames 2 and 3 are the same size turned on its side, which covers both orientations.
constexpr BoxCase kBoxCases[] = {
    {1,
     640,
     480,
     {{0x1.8ap-1f, 0x1.fcp-1f, 0x1.355556p-2f, 0x1.dp-2f}, 0x1.7b8d66p-1f},
     {{0x1.a8p-3f, 0x1.b8p-2f, 0x1.555556p-8f, 0x1.4p-3f}, 0x1.3b916ap-2f}},
    {2,
     1920,
     1080,
     {{0x1.48p-2f, 0x1.e8p-2f, 0x1.22aaaap-1f, 0x1.bp-1f}, 0x1.a2160ep-1f},
     {{0x1.18p-1f, 0x1.8ap-1f, 0x1.555556p-7f, 0x1.aaaaaap-3f}, 0x1.6c88d2p-1f}},
    {3,
     1080,
     1920,
     {{0x1.c4p-1f, 0x1.fcp-1f, 0x1.8p-4f, 0x1.cp-3f}, 0x1.c7a6e2p-1f},
     {{0x1.58p-1f, 0x1.9p-1f, 0x1.4p-2f, 0x1.cp-2f}, 0x1.47ebf4p-1f}},
    {4,
     640,
     480,
     {{0x1.b4p-2f, 0x1.12p-1f, 0x1.eaaaaap-2f, 0x1.8aaaaap-1f}, 0x1.67262ap+0f},
     {{0x1.0cp-2f, 0x1.7cp-2f, 0x1.eaaaaap-2f, 0x1.8aaaaap-1f}, 0x1.e1bcp-1f}},
};

TEST(SameResultsTest, BoxesFoundOnAMap) {
  for (const BoxCase& c : kBoxCases) {
    SCOPED_TRACE(absl::StrFormat("map %d, frame %dx%d", c.seed, c.frame_width, c.frame_height));
    af::BboxParameters parameters;
    // The parameters depend on the shape of the frame as well as the map, so they are fitted
    // afresh for each case before the search uses them.
    af::FitBboxParameters(parameters, 256, 192, c.frame_width, c.frame_height);
    // The search reads the map only through its summed-area table, so the expected boxes and
    // scores pin down the rounding of those sums too.
    const af::SalientBoxes boxes =
        af::FindSalientBoxes(af::ComputeSummedAreaTable(BlobMap(c.seed)), parameters);
    EXPECT_EQ(Describe(boxes.first), Describe(c.first));
    EXPECT_EQ(Describe(boxes.second), Describe(c.second));
  }
}

}  // namespace
}  // namespace vora
