// Times NV12 pre-processing on one thread beside two other ways of doing the same job in the same
// run: OpenCV's area filter on both planes, and libyuv's cruder box filter, each followed by the
// same interleave and float conversion. Prints our time over theirs at each frame size, and fails
// when a ratio misses its target.
#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "HalideRuntime.h"
#include "benchmark/benchmark.h"
#include "libyuv/scale.h"
#include "libyuv/scale_uv.h"
#include "nda/array.h"
#include "opencv2/core.hpp"
#include "opencv2/imgproc.hpp"
#include "vora/af/saliency/preprocessing.h"
#include "vora/base/task_system.h"
#include "vora/image/yuv.h"

namespace {

// The frames are stretched to this 4:3 shape without keeping their proportions: 1920x1080 shrinks
// 7.5 times across but 5.625 times down.
constexpr int kWidth = 256, kHeight = 192;

// Width and height must be even, since the frame's byte count, the chroma plane's offset and its
// row length are all worked out on that basis.
struct Size {
  int width, height;
  double target;  // Our time over OpenCV's must not exceed this.
};
// Each target is a ceiling on our time divided by OpenCV's, so 0.25 asks for at least four times
// OpenCV's speed.
constexpr Size kSizes[] = {
    {640, 480, 0.60}, {1280, 720, 0.40}, {1920, 1080, 0.25}, {4032, 3024, 0.25}};

using Input = nda::array<float, nda::aligned_allocator<float, 64>>;

// NV12 holds a full-size luma plane and then half as many bytes of U, V pairs: 640x480 takes
// 307200 + 153600 = 460800 bytes. The fixed seed gives every method the same noise at a given
// size.
std::vector<uint8_t> Frame(int width, int height) {
  std::vector<uint8_t> frame(size_t(width) * height * 3 / 2);
  std::mt19937 random(1);
  for (uint8_t& s : frame) s = static_cast<uint8_t>(random());
  return frame;
}

// Expects chroma already brought to the output size, one U, V pair per output pixel, and rows
// without padding in both inputs. Bytes 0..255 become 0..1, with the three channels of a pixel
// side by side.
void Interleave(const uint8_t* luma, const uint8_t* uv, float* out) {
  constexpr float k = 1.0f / 255.0f;
  for (int i = 0; i < kWidth * kHeight; ++i) {
    out[3 * i] = static_cast<float>(luma[i]) * k;
    out[3 * i + 1] = static_cast<float>(uv[2 * i]) * k;
    out[3 * i + 2] = static_cast<float>(uv[2 * i + 1]) * k;
  }
}

// The frame, the output and the context are built before the loop, so only the call to
// PreprocessYuv is timed.
void Ours(benchmark::State& state, Size size) {
  std::vector<uint8_t> frame = Frame(size.width, size.height);
  const vora::YuvImageView view(size.width, size.height, frame.data(), vora::YuvFormat::kNv12);
  Input input(kWidth, kHeight, 3);
  const vora::Context context(vora::GetUnthreadedTaskSystem());
  for (auto _ : state) {
    if (!vora::af::PreprocessYuv(view, input.ref(), context))
      state.SkipWithError("PreprocessYuv failed");
    benchmark::DoNotOptimize(input.base());
  }
}

void OpenCv(benchmark::State& state, Size size) {
  std::vector<uint8_t> frame = Frame(size.width, size.height);
  const cv::Mat luma(size.height, size.width, CV_8UC1, frame.data());
  // The chroma plane starts right after the luma. Its rows hold width / 2 pairs of two bytes, so
  // the step is still size.width bytes. Both Mats point into `frame`, which must outlive them.
  const cv::Mat chroma(size.height / 2, size.width / 2, CV_8UC2,
                       frame.data() + size.width * size.height, size.width);
  // Declared outside the loop so that cv::resize allocates them once and later iterations reuse
  // the memory.
  cv::Mat small_luma, small_chroma;
  Input input(kWidth, kHeight, 3);
  for (auto _ : state) {
    cv::resize(luma, small_luma, cv::Size(kWidth, kHeight), 0, 0, cv::INTER_AREA);
    // Chroma goes straight to the full output size, not half of it, because Interleave reads one
    // pair per pixel. From 640x480 its 320x240 pairs shrink only 1.25 times each way.
    cv::resize(chroma, small_chroma, cv::Size(kWidth, kHeight), 0, 0, cv::INTER_AREA);
    Interleave(small_luma.data, small_chroma.data, input.base());
    // Nothing else reads the floats, so without this use of the pointer the compiler could drop
    // work that is meant to be timed.
    benchmark::DoNotOptimize(input.base());
  }
}

void Libyuv(benchmark::State& state, Size size) {
  std::vector<uint8_t> frame = Frame(size.width, size.height);
  std::vector<uint8_t> luma(kWidth * kHeight), uv(2 * kWidth * kHeight);
  Input input(kWidth, kHeight, 3);
  for (auto _ : state) {
    libyuv::ScalePlane(frame.data(), size.width, size.width, size.height, luma.data(), kWidth,
                       kWidth, kHeight, libyuv::kFilterBox);
    // Strides are in bytes while widths count U, V pairs, hence 2 * kWidth beside kWidth for the
    // output.
    libyuv::UVScale(frame.data() + size.width * size.height, size.width, size.width / 2,
                    size.height / 2, uv.data(), 2 * kWidth, kWidth, kHeight, libyuv::kFilterBox);
    Interleave(luma.data(), uv.data(), input.base());
    benchmark::DoNotOptimize(input.base());
  }
}

// Keeps each benchmark's real time per iteration: the median of its repetitions when there are
// several.
class Collector : public benchmark::ConsoleReporter {
 public:
  // Single runs overwrite each other until a median arrives. From then on the name is in medians_,
  // and a later single run can't replace it.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // The bare registered name, without the suffixes added for repetitions or aggregates, so it
      // matches what main looks up through Name.
      const std::string& name = run.run_name.function_name;
      if (run.run_type == Run::RT_Iteration && medians_.count(name) == 0) {
        times_[name] = run.GetAdjustedRealTime();
      } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        times_[name] = run.GetAdjustedRealTime();
        medians_.insert(name);
      }
    }
    // The base class still prints the usual console lines.
    ConsoleReporter::ReportRuns(runs);
  }
  // Returns 0.0 for a benchmark that was never recorded, which main takes as a sign to leave the
  // size out.
  double Time(const std::string& name) const {
    const auto it = times_.find(name);
    return it == times_.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> times_;
  std::set<std::string> medians_;
};

// Both registration and lookup build names here, for example "OpenCV/640x480". If the two
// differed, Time would find nothing.
std::string Name(const char* what, Size size) {
  return std::string(what) + "/" + std::to_string(size.width) + "x" + std::to_string(size.height);
}

}  // namespace

int main(int argc, char** argv) {
  // One thread for everyone.
  halide_set_num_threads(1);
  // Zero makes OpenCV run its functions sequentially; it doesn't ask for a default thread count.
  cv::setNumThreads(0);
  for (const Size& size : kSizes) {
    benchmark::RegisterBenchmark(Name("PreprocessYuv", size).c_str(), Ours, size)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(Name("OpenCV", size).c_str(), OpenCv, size)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(Name("libyuv", size).c_str(), Libyuv, size)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);

  bool met = true;
  std::printf("\n%-10s %12s %12s %12s %14s %8s %14s\n", "frame", "ours (ms)", "OpenCV (ms)",
              "libyuv (ms)", "ours/OpenCV", "target", "ours/libyuv");
  for (const Size& size : kSizes) {
    const double ours = collector.Time(Name("PreprocessYuv", size));
    const double opencv = collector.Time(Name("OpenCV", size));
    const double libyuv = collector.Time(Name("libyuv", size));
    if (ours == 0.0 || opencv == 0.0) continue;  // Filtered out.
    const double ratio = ours / opencv;
    // One miss makes the exit code 1, yet the remaining sizes are still printed. At 640x480, 1.5
    // ms against 2.0 ms gives 0.75, above 0.60, so it misses. The libyuv ratio is printed but not
    // tested.
    met &= ratio <= size.target;
    std::printf("%-10s %12.3f %12.3f %12.3f %14.2f %8.2f %14.2f%s\n",
                (std::to_string(size.width) + "x" + std::to_string(size.height)).c_str(), ours,
                opencv, libyuv, ratio, size.target, libyuv > 0.0 ? ours / libyuv : 0.0,
                ratio <= size.target ? "" : "  MISSED");
  }
  return met ? 0 : 1;
}
