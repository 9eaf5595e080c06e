// The resampler on fuzzed shapes: sizes, row strides, channel counts, rates and kernels, over
// buffers exactly as large as the views need. The input's leading bytes choose the shapes; the rest
// fills the source.
#include "vora/image_proc/resample.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "nda/array.h"

namespace {

// Takes values from the front of the input; past its end, zeros.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  template <typename T>
  T Take() {
    T value{};
    const size_t n = std::min(sizeof(T), size_);
    if (n > 0) std::memcpy(&value, data_, n);
    data_ += n;
    size_ -= n;
    return value;
  }
  // In [0, bound).
  int Below(int bound) { return static_cast<int>(Take<uint16_t>() % bound); }

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  const uint8_t* data_;
  size_t size_;
};

// Kernels with negative weights are left out: the window of an output sample far outside the
// source may then weigh less than nothing, which the resampler takes for a caller's error.

// An image between exactly sized walls. The x stride is the channel count, which the filtering
// road requires; rows may be padded.
struct Image {
  int width, height, channels, row_stride;
  std::vector<uint8_t> samples;

  Image(int width, int height, int channels, int padding)
      : width(width),
        height(height),
        channels(channels),
        row_stride(width * channels + padding),
        samples(height > 0 ? size_t(row_stride) * (height - 1) + size_t(width) * channels : 0) {}

  nda::array_ref<uint8_t> view() {
    return nda::array_ref<uint8_t>(
        samples.data(), nda::shape{{0, width, channels}, {0, height, row_stride}, channels});
  }
};

float Box(float t) { return std::fabs(t) <= 0.5f ? 1.0f : 0.0f; }
float Gaussian(float t) { return std::exp(-t * t); }

std::function<float(float)> KernelNumbered(int n) {
  switch (n) {
    case 0:
      return nullptr;
    case 1:
      return vora::TentKernel;
    case 2:
      return Box;
    default:
      return Gaussian;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in(data, size);
  // Up to 4 channels, and images of up to 600 x 600: enough for every road and the edges of every
  // kernel, small enough to stay fast.
  const int channels = 1 + in.Below(4);
  const int source_width = in.Below(601), source_height = in.Below(601);
  const int width = in.Below(601), height = in.Below(601);
  const int source_padding = in.Below(16), padding = in.Below(16);
  const int kernel = in.Below(4);
  // Whole floats, NaN and infinities included.
  vora::ResampleRate rate;
  rate.x = in.Take<float>();
  rate.y = in.Take<float>();
  const int destination_channels = in.Below(8) == 0 ? 1 + in.Below(4) : channels;

  Image source(source_width, source_height, channels, source_padding);
  for (size_t i = 0; i < source.samples.size() && i < in.size(); ++i)
    source.samples[i] = in.data()[i];
  Image destination(width, height, destination_channels, padding);

  vora::Resample(source.view(), KernelNumbered(kernel), destination.view(),
                 vora::Context(vora::GetUnthreadedTaskSystem()), rate);
  return 0;
}
