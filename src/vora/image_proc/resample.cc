#include "vora/image_proc/resample.h"

#include <android/log.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "absl/log/check.h"
#include "vora/base/trace_section.h"
#include "vora/image/sample_allocator.h"
#include "vora/image_proc/box_downsample.h"
#include "vora/image_proc/halide_descriptor.h"
#include "vora/image_proc/parallel_for.h"
#include "vora/image_proc/pipelines/bilinear_upsample.h"
#include "vora/image_proc/quantized_kernel.h"
#include "vora/image_proc/resample_rows.h"
#include "vora/image_proc/transpose.h"

namespace vora {
namespace {

using nda::index_t;

constexpr index_t kChunk = 64;  // Destination rows per task, and columns per block.
// At this rate a shrinking axis's window, 4 / rate samples to each side, no longer fits an int.
constexpr float kSmallestRate = 0x1p-29f;

void LogError(unsigned line, const char* message) {
  __android_log_print(ANDROID_LOG_ERROR, "libvora", "[%s:%u]: %s%s%s", "resample.cc", line,
                      "ResampleImpl", ": ", message);
}

bool IsTentKernel(const std::function<float(float)>& kernel) {
  const auto* function = kernel.target<float (*)(float)>();
  return function != nullptr && *function == &TentKernel;
}

// The overlap of one input sample with the footprint of one output sample: the tent on an axis that
// does not shrink, the area filter on one that does.
struct DefaultKernel {
  float reach;
  float operator()(float t) const { return std::clamp(reach - std::abs(t), 0.0f, 1.0f); }
  float support() const { return reach; }
};

struct StretchedKernel {
  const std::function<float(float)>* kernel;
  float scale;
  float operator()(float t) const { return (*kernel)(t * scale); }
};

KernelTable AxisKernels(index_t from, index_t to, const std::function<float(float)>& kernel,
                        float rate) {
  const ScopedTraceSection trace("BuildKernels");
  const float scale = std::min(rate, 1.0f);
  const int radius = static_cast<int>(std::ceil(4.0f / scale));
  if (!kernel) {
    return BuildKernels({0, from}, {0, to}, DefaultKernel{0.5f * (1.0f / scale) + 0.5f}, radius,
                        rate);
  }
  return BuildKernels({0, from}, {0, to}, StretchedKernel{&kernel, scale}, radius, rate);
}

bool IsBox(const KernelTable& table, index_t factor, int8_t tap) {
  const ScopedTraceSection trace("IsBoxDownsample");
  for (index_t o = 0; o < table.extent(); ++o) {
    const QuantizedKernel& kernel = table[o];
    if (kernel.first != o * factor || kernel.count() != factor) return false;
    if (!std::all_of(kernel.taps.begin(), kernel.taps.end(), [&](int8_t t) { return t == tap; }))
      return false;
  }
  return true;
}

// A row's samples can be read as channels x width consecutive samples. Mirrored (negative) or
// repeated (zero) column strides cannot, whatever their magnitude.
bool RowSamplesContiguous(const nda::shape& s) {
  return s.x.stride == s.channels || s.x.extent <= 1;
}

// One channel of consecutive samples per row: the view that `ResampleRows` filters.
template <typename T>
nda::array_ref<T> AsSamples(T* base, index_t first_sample, index_t samples, index_t first_row,
                            index_t rows, index_t row_stride) {
  return nda::array_ref<T>(
      base, nda::shape{{first_sample, samples, 1}, {first_row, rows, row_stride}, 1});
}

struct Filtering {
  nda::array_ref<const uint8_t> src;
  nda::array_ref<uint8_t> dst;
  const KernelTable* x_table;
  const KernelTable* y_table;
  bool identity;

  void Chunk(index_t y0, index_t n) const {
    if (identity) {
      for (index_t y = y0; y < y0 + n; ++y)
        for (index_t x = 0; x < dst.width(); ++x)
          for (index_t c = 0; c < dst.channels(); ++c) dst(x, y, c) = src(x, y, c);
      return;
    }
    const index_t channels = src.channels();
    const index_t width = src.width();
    // Rows first: the samples of one source column for the chunk's rows lie together.
    const ImageArray columns(nda::shape{{y0, n}, {0, width}, channels});
    // The vertical pass takes whole source rows, which the processor streams in, where columns of
    // 64 samples would touch a new cache line for every row: blocks of 64 x 64 took about twice as
    // long on frames 4,032 wide, so the temporary is 64 rows by the source's width. Its blocks are
    // then transposed 64 columns at a time.
    CHECK(RowSamplesContiguous(src.shape()));
    const ImageArray vertical(nda::shape{{0, width}, {y0, n}, channels});
    CHECK(RowSamplesContiguous(vertical.shape()));
    ResampleRows(AsSamples(src.base(), 0, channels * width, 0, src.height(), src.y().stride),
                 AsSamples(vertical.base(), 0, channels * width, y0, n, vertical.shape().y.stride),
                 *y_table);
    for (index_t x0 = 0; x0 < width; x0 += kChunk) {
      const index_t m = std::min(kChunk, width - x0);
      const nda::array_ref<const uint8_t> block(
          &vertical(x0, y0),
          nda::shape{{x0, m, channels}, {y0, n, vertical.shape().y.stride}, channels});
      Transpose(block, nda::array_ref<uint8_t>(
                           &columns(y0, x0),
                           nda::shape{{y0, n, channels}, {x0, m, channels * n}, channels}));
    }
    for (index_t x0 = 0; x0 < dst.width(); x0 += kChunk) {
      const index_t m = std::min(kChunk, dst.width() - x0);
      const ImageArray horizontal(nda::shape{{y0, n}, {x0, m}, channels});
      CHECK(RowSamplesContiguous(columns.shape()));
      CHECK(RowSamplesContiguous(horizontal.shape()));
      ResampleRows(
          AsSamples<const uint8_t>(columns.base(), 0, channels * n, 0, width,
                                   columns.shape().y.stride),
          AsSamples(horizontal.base(), 0, channels * n, x0, m, horizontal.shape().y.stride),
          *x_table);
      Transpose(horizontal.cref(),
                nda::array_ref<uint8_t>(
                    &dst(x0, y0),
                    nda::shape{{x0, m, dst.x().stride}, {y0, n, dst.y().stride}, channels}));
    }
  }
};

void RunFiltering(const Filtering& filtering, const Context& context) {
  ParallelForEach(context, filtering.dst.height(), kChunk,
                  [&](index_t first, index_t rows) { filtering.Chunk(first, rows); });
}

bool BilinearUpsample(const nda::array_ref<const uint8_t>& src, const nda::array_ref<uint8_t>& dst,
                      const Context& context, float rate_x, float rate_y) {
  HalideDescriptor src_buf(src);
  HalideDescriptor dst_buf(dst);
  // The pipeline wants one column stride for both; a single column's stride is never used, so it
  // may take the other's (the chroma plane of a frame 2 pixels wide has a single column).
  if (src.width() == 1) src_buf->dim[0].stride = dst_buf->dim[0].stride;
  if (dst.width() == 1) dst_buf->dim[0].stride = src_buf->dim[0].stride;
  return BilinearUpsampleU8Halide(&context, src_buf.get(), rate_x, rate_y, dst_buf.get()) == 0;
}

float CompleteRate(float rate, index_t from, index_t to) {
  return rate > 0.0f ? rate : static_cast<float>(to) / static_cast<float>(from);
}

bool ResampleImpl(const nda::array_ref<const uint8_t>& src,
                  const std::function<float(float)>& kernel, const nda::array_ref<uint8_t>& dst,
                  const Context& context, ResampleRate rate) {
  const ScopedTraceSection trace("Resample");
  if (src.empty() || dst.empty()) {
    LogError(__LINE__, "Resample: src or dst empty.");
    return false;
  }
  if (src.channels() != dst.channels()) {
    LogError(__LINE__, "Resample: src and dst have differing number of channels.");
    return false;
  }
  const float rx = CompleteRate(rate.x, src.width(), dst.width());
  const float ry = CompleteRate(rate.y, src.height(), dst.height());
  // The window's radius and the output samples' centres must stay representable.
  if (!(std::min(rx, ry) > kSmallestRate)) {
    LogError(__LINE__, "Resample: rate too small.");
    return false;
  }

  if (rx > 1.0f && ry > 1.0f && (!kernel || IsTentKernel(kernel))) {
    return BilinearUpsample(src, dst, context, rx, ry);
  }

  const KernelTable x_table = AxisKernels(src.width(), dst.width(), kernel, rx);
  const KernelTable y_table = AxisKernels(src.height(), dst.height(), kernel, ry);

  // The factor comes from the x rate alone; both tables must be exact boxes of it.
  const float halvings = -std::round(std::log2(rx));  // Minus infinity for an infinite rate.
  const int n = halvings > 0.0f ? static_cast<int>(halvings) : 0;
  bool box = false;
  if (n <= 6) {
    const index_t factor = index_t{1} << n;
    box = IsBox(x_table, factor, static_cast<int8_t>(64 >> n)) &&
          IsBox(y_table, factor, static_cast<int8_t>(64 / factor));
    if (box && factor >= 2 && src.width() == dst.width() * factor &&
        src.height() == dst.height() * factor) {
      return BoxDownsample(src, dst, context);
    }
  }
  RunFiltering(Filtering{src, dst, &x_table, &y_table, box && n == 0}, context);
  return true;
}

}  // namespace

float TentKernel(float t) { return std::max(1.0f - std::abs(t), 0.0f); }

bool Resample(const nda::array_ref<const uint8_t>& src, const std::function<float(float)>& kernel,
              const nda::array_ref<uint8_t>& dst, const Context& context, ResampleRate rate) {
  return ResampleImpl(src, kernel, dst, context, rate);
}

}  // namespace vora
