// Times a whole frame through the C interface on one core beside OpenCV doing a comparable job in
// the same run: its area resize of the frame to 256 x 192, then its fine-grained static saliency
// on the result. Shows each stage with its median and 99th percentile, checks the memory that a
// runner and 10,000 frames add, and fails when a target is missed.
//
// Usage: saliency_bench LIBRARY [MODEL], where LIBRARY is a build of libvora_saliency.so that can
// run frames here. With MODEL, another network's file (the previous one, say), its bare network
// is timed turn about with the embedded one's, and the ratio of the two is shown.
#include <dirent.h>
#include <dlfcn.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/embedded_file.h"
#include "nda/array.h"
#include "opencv2/core.hpp"
#include "opencv2/imgproc.hpp"
#include "opencv2/saliency.hpp"
#include "tensorflow/lite/delegates/xnnpack/xnnpack_delegate.h"
#include "tensorflow/lite/interpreter.h"
#include "tensorflow/lite/interpreter_builder.h"
#include "tensorflow/lite/kernels/register.h"
#include "tensorflow/lite/model_builder.h"
#include "vora/af/saliency/box_search.h"
#include "vora/af/saliency/c_api.h"
#include "vora/af/saliency/clamped_copy.h"
#include "vora/af/saliency/preprocessing.h"
#include "vora/af/saliency/saliency_api.pb.h"
#include "vora/af/saliency/testing/frame_request.h"
#include "vora/base/task_system.h"
#include "vora/image/yuv.h"

namespace {

// One synthetic frame and one serialized request serve the measurement of the whole and of its
// stages. The whole goes through function pointers of the loaded library, while the stages call
// the same kind of work linked into this program. Pinning to a core comes before loading, memory
// baselines bracket the first frame, and the leak loop runs after all timings, when lazily made
// state exists. The medians are then combined into ratios, and the checks at the end decide the
// exit status.
constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kMapWidth = 256, kMapHeight = 192;
constexpr int kRepetitions = 200;
// RunSaliency over OpenCV's resize and saliency, and RunSaliency less the network over the resize.
constexpr double kWholeTarget = 0.40, kAroundNetworkTarget = 0.45;
constexpr double kRunnerMemoryLimit = 64.0 * 1024 * 1024;
constexpr int kLeakFrames = 10000;
constexpr double kLeakLimit = 1024.0 * 1024;
// The copy of the network's map into the caller's, in milliseconds.
constexpr double kCopyLimit = 0.02;

struct Times {
  double median, p99;  // Milliseconds.
};

// The steady clock never jumps when the system time is set, so a difference cannot be negative.
double Milliseconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Taken by value because it sorts. Of 200 times the median is index 100, the upper of the middle
// two, and the 99th percentile is index 198, the second longest. The list must not be empty.
Times Summary(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times[times.size() * 99 / 100]};
}

Times Time(const std::function<void()>& work) {
  work();  // Warm caches and lazily made state.
  std::vector<double> times;
  times.reserve(kRepetitions);
  for (int i = 0; i < kRepetitions; ++i) times.push_back(Milliseconds(work));
  return Summary(std::move(times));
}

// NV12 layout: width x height luma samples, then half as many bytes of interleaved chroma, so
// 1920x1080 takes 3,110,400 bytes. The fixed seed gives the same picture on every run, with
// samples from 96 to 159.
std::vector<uint8_t> Frame(int width, int height) {
  std::vector<uint8_t> frame(size_t(width) * height * 3 / 2);
  std::mt19937 random(1);
  for (uint8_t& s : frame) s = static_cast<uint8_t>(random() % 64 + 96);
  return frame;
}

// The kernel gives the figure in kB: "VmRSS: 5120 kB" becomes 5,242,880, as stol skips the leading
// blanks and stops at the unit. The result is -1 when no such line is found.
long ResidentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6)) * 1024;
  }
  return -1;
}

// Counts threads under /proc/self/task and open descriptors under /proc/self/fd. The latter count
// includes the descriptor that opendir itself holds, which cancels out when two counts are
// subtracted.
int Entries(const char* directory) {
  DIR* dir = opendir(directory);
  int count = 0;
  while (const dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
  closedir(dir);
  return count;
}

struct Library {
  SaliencyHandle (*initialize)(SaliencyOptions);
  bool (*run)(SaliencyHandle, const void*, int, SaliencyBuffer*);
  void (*destroy)(SaliencyHandle);
};

// The message is built from the map's bare pointer, so the map must not be resized or freed while
// the request is in use. Both requests in main share one map.
std::string Request(int width, int height, std::vector<uint8_t>& frame, std::vector<float>& map) {
  return vora::af::testing::FrameRequest(width, height, frame, map.data()).SerializeAsString();
}

// The library's run returns true on failure, which is turned round here. The reply's memory
// belongs to the caller, and starting from null keeps the free harmless if nothing was written.
// Without the free, the leak loop would count the replies as growth.
bool RunOnce(const Library& library, SaliencyHandle runner, const std::string& request) {
  SaliencyBuffer reply = {nullptr, 0};
  const bool failed = library.run(runner, request.data(), static_cast<int>(request.size()), &reply);
  std::free(reply.data);
  return !failed;
}

// A network alone, on one thread, as the accelerator runtime's stand-in runs it here: XNNPACK
// over the builtin kernels.
class BareNetwork {
 public:
  explicit BareNetwork(std::unique_ptr<tflite::FlatBufferModel> model) : model_(std::move(model)) {
    TfLiteXNNPackDelegateOptions options = TfLiteXNNPackDelegateOptionsDefault();
    options.num_threads = 1;
    xnnpack_ = TfLiteXNNPackDelegateCreate(&options);
    // This resolver keeps the interpreter from applying a default XNNPACK delegate, so the one
    // made above, with its single thread, is the one in use.
    tflite::ops::builtin::BuiltinOpResolverWithoutDefaultDelegates resolver;
    tflite::InterpreterBuilder(*model_, resolver)(&interpreter_);
    if (interpreter_ == nullptr) std::abort();
    interpreter_->SetNumThreads(1);
    if (interpreter_->ModifyGraphWithDelegate(xnnpack_) != kTfLiteOk) std::abort();
    // Tensor memory exists only after this call, so the input pointer below must be read after it,
    // and the delegate must be in place before it.
    interpreter_->AllocateTensors();
    TfLiteTensor* input = interpreter_->input_tensor(0);
    std::fill_n(input->data.f, input->bytes / sizeof(float), 0.4f);
  }
  ~BareNetwork() {
    // The interpreter still refers to the delegate, so it has to go first. Left to the member's
    // own destructor, it would outlive the delegate.
    interpreter_.reset();
    TfLiteXNNPackDelegateDelete(xnnpack_);
  }
  // A copy would delete the same delegate twice.
  BareNetwork(const BareNetwork&) = delete;
  BareNetwork& operator=(const BareNetwork&) = delete;

  void Invoke() { interpreter_->Invoke(); }

 private:
  // The interpreter reads weights straight from the model, so the model must live as long as it
  // does.
  std::unique_ptr<tflite::FlatBufferModel> model_;
  TfLiteDelegate* xnnpack_;
  std::unique_ptr<tflite::Interpreter> interpreter_;
};

// The model is not copied out of the embedded bytes but points into them.
std::unique_ptr<tflite::FlatBufferModel> EmbeddedModel() {
  const EmbeddedFile* model = EmbeddedModelFileToc();
  return tflite::FlatBufferModel::BuildFromBuffer(model->data, model->size);
}

// Two pieces of work timed turn about, so that a change in the machine's load falls on both.
std::pair<Times, Times> TimeTurnAbout(const std::function<void()>& a,
                                      const std::function<void()>& b) {
  a();
  b();
  std::vector<double> times_a, times_b;
  times_a.reserve(kRepetitions);
  times_b.reserve(kRepetitions);
  for (int i = 0; i < kRepetitions; ++i) {
    times_a.push_back(Milliseconds(a));
    times_b.push_back(Milliseconds(b));
  }
  return {Summary(std::move(times_a)), Summary(std::move(times_b))};
}

void Print(const char* stage, Times t) {
  std::printf("  %-44s %9.3f %9.3f\n", stage, t.median, t.p99);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "Usage: %s LIBRARY [MODEL]\n", argv[0]);
    return 2;
  }
  // Loaded first, so that an unreadable file ends the run before any measuring, and its memory
  // falls before the runner's baseline.
  std::unique_ptr<tflite::FlatBufferModel> second_model;
  if (argc == 3) {
    second_model = tflite::FlatBufferModel::BuildFromFile(argv[2]);
    if (second_model == nullptr) {
      std::fprintf(stderr, "%s is not a model that can be read.\n", argv[2]);
      return 1;
    }
  }
  // One core for everyone, and for every thread started from here on.
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  sched_setaffinity(0, sizeof(one), &one);
  // With 0, OpenCV runs its parallel loops in the calling thread.
  cv::setNumThreads(0);

  const int threads_before_loading = Entries("/proc/self/task");
  // RTLD_NOW resolves every symbol here, so a missing one fails at once and no binding cost lands
  // in a timed call.
  void* handle = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  // The library's static initializers run inside dlopen, so threads that they start and keep are
  // counted.
  const int threads_started_by_loading = Entries("/proc/self/task") - threads_before_loading;
  Library library;
  *reinterpret_cast<void**>(&library.initialize) = dlsym(handle, "InitializeSaliency");
  *reinterpret_cast<void**>(&library.run) = dlsym(handle, "RunSaliency");
  *reinterpret_cast<void**>(&library.destroy) = dlsym(handle, "DestroySaliency");

  std::vector<uint8_t> frame = Frame(kWidth, kHeight);
  std::vector<float> map(kMapWidth * kMapHeight);
  const std::string request = Request(kWidth, kHeight, frame, map);

  // The frame, map and request are already allocated and written, so they do not count as the
  // runner's memory.
  const long resident_before = ResidentBytes();
  SaliencyHandle runner = library.initialize({false, 0});
  if (!RunOnce(library, runner, request)) {
    std::fprintf(stderr, "The library cannot run a frame here.\n");
    return 1;
  }
  const long runner_bytes = ResidentBytes() - resident_before;

  // Our stages, timed apart on the same frame.
  const vora::YuvImageView view(kWidth, kHeight, frame.data(), vora::YuvFormat::kNv12);
  nda::array<float, nda::aligned_allocator<float, 64>> input(kMapWidth, kMapHeight, 3);
  const vora::Context context(vora::GetUnthreadedTaskSystem());
  // Each entry is minimum, extent, stride and flags. Pixel (3, 2) is at 2 * 256 + 3 = 515, so the
  // view lies over the caller's map without a copy.
  const halide_dimension_t dimensions[3] = {
      {0, kMapWidth, 1, 0}, {0, kMapHeight, kMapWidth, 0}, {0, 1, kMapWidth * kMapHeight, 0}};
  Halide::Runtime::Buffer<float> map_view(map.data(), 3, dimensions);
  vora::af::BboxParameters parameters;
  vora::af::FitBboxParameters(parameters, kMapWidth, kMapHeight, kWidth, kHeight);

  const Times whole = Time([&] { RunOnce(library, runner, request); });
  const Times preprocessing = Time([&] { vora::af::PreprocessYuv(view, input.ref(), context); });
  BareNetwork embedded_network(EmbeddedModel());
  Times network;
  std::optional<Times> second_network;
  if (second_model != nullptr) {
    // Lives only in this block, so the second network is freed before the leak baseline is taken.
    BareNetwork second(std::move(second_model));
    std::tie(network, second_network) =
        TimeTurnAbout([&] { embedded_network.Invoke(); }, [&] { second.Invoke(); });
  } else {
    network = Time([&] { embedded_network.Invoke(); });
  }
  // Must come before the copy stage, which overwrites the same map with a flat 0.5. The table is
  // rebuilt on each run as part of the cost.
  const Times search = Time(
      [&] { vora::af::FindSalientBoxes(vora::af::ComputeSummedAreaTable(map_view), parameters); });
  Halide::Runtime::Buffer<float> network_map(kMapWidth, kMapHeight, 1);
  network_map.fill(0.5f);
  const Times copy = Time([&] { vora::af::CopyAndClamp(network_map, map_view); });

  // OpenCV's way: both planes resized by area, then saliency on the luma.
  const cv::Mat luma(kHeight, kWidth, CV_8UC1, frame.data());
  // Interleaved chroma starts after the 2,073,600 luma bytes. Each row has 960 pairs of two bytes,
  // hence the stride of 1920.
  const cv::Mat chroma(kHeight / 2, kWidth / 2, CV_8UC2, frame.data() + kWidth * kHeight, kWidth);
  cv::Mat small_luma, small_chroma, saliency_map;
  cv::Ptr<cv::saliency::StaticSaliencyFineGrained> fine_grained =
      cv::saliency::StaticSaliencyFineGrained::create();
  const Times resize = Time([&] {
    cv::resize(luma, small_luma, cv::Size(kMapWidth, kMapHeight), 0, 0, cv::INTER_AREA);
    cv::resize(chroma, small_chroma, cv::Size(kMapWidth, kMapHeight), 0, 0, cv::INTER_AREA);
  });
  // Works on small_luma, which the resize stage above has filled, so the two cannot change places.
  const Times opencv_saliency =
      Time([&] { fine_grained->computeSaliency(small_luma, saliency_map); });

  // What frames leave behind.
  const long resident_after_first = ResidentBytes();
  const int descriptors = Entries("/proc/self/fd");
  const int threads = Entries("/proc/self/task");
  std::vector<uint8_t> small_frame = Frame(640, 480);
  const std::string small_request = Request(640, 480, small_frame, map);
  for (int i = 0; i < kLeakFrames; ++i) RunOnce(library, runner, small_request);
  const long leaked = ResidentBytes() - resident_after_first;
  const int descriptors_added = Entries("/proc/self/fd") - descriptors;
  const int threads_added = Entries("/proc/self/task") - threads;
  // Destroyed only after the readings, so whatever the runner still holds counts as growth.
  library.destroy(runner);

  // With a resize of 2 ms and a saliency of 8 ms, a whole frame of 4 ms gives 0.40. If 3.2 ms of
  // it is network, the rest is 0.8 / 2 = 0.40 of the resize.
  const double opencv_whole = resize.median + opencv_saliency.median;
  const double whole_ratio = whole.median / opencv_whole;
  const double around_ratio = (whole.median - network.median) / resize.median;
  std::printf("\nOne %dx%d frame on one core, in milliseconds over %d runs:\n", kWidth, kHeight,
              kRepetitions);
  std::printf("  %-44s %9s %9s\n", "", "median", "99th");
  Print("RunSaliency (whole)", whole);
  Print("  pre-processing (PreprocessYuv)", preprocessing);
  Print("  network (bare Invoke)", network);
  Print("  copy of the map (CopyAndClampResults)", copy);
  if (second_network) Print("  the second model's network (bare Invoke)", *second_network);
  Print("  box search (table and two boxes)", search);
  Print("OpenCV area resize of both planes", resize);
  Print("OpenCV fine-grained static saliency", opencv_saliency);
  bool met = true;
  // A value equal to its limit passes, so a limit of 0 allows no increase. A miss is remembered in
  // met but does not stop the later checks, so one run reports them all.
  const auto check = [&](const char* what, double value, double limit, const char* unit) {
    const bool ok = value <= limit;
    met &= ok;
    std::printf("%-58s %10.2f %s (limit %.2f)%s\n", what, value, unit, limit, ok ? "" : "  MISSED");
  };
  std::printf("\n");
  check("RunSaliency / (OpenCV resize + saliency)", whole_ratio, kWholeTarget, "");
  // Above 1 the embedded network is the slower: 3.0 ms against 2.5 ms prints 1.20.
  if (second_network) {
    // No limit: it depends on the model given.
    std::printf("%-58s %10.2f\n", "bare network, embedded / second model",
                network.median / second_network->median);
  }
  check("(RunSaliency - bare Invoke) / OpenCV resize", around_ratio, kAroundNetworkTarget, "");
  check("copy of the map (CopyAndClampResults)", copy.median, kCopyLimit, "ms");
  check("memory added by a runner and its first frame", runner_bytes / 1048576.0,
        kRunnerMemoryLimit / 1048576.0, "MiB");
  check("memory added by 10,000 frames of 640x480", leaked / 1048576.0, kLeakLimit / 1048576.0,
        "MiB");
  check("descriptors added by those frames", descriptors_added, 0, "");
  check("threads added by those frames", threads_added, 0, "");
  check("threads started by loading the library", threads_started_by_loading, 0, "");
  return met ? 0 : 1;
}
