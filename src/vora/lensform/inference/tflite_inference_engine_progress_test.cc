// The engine's progress stages, read from the trees that it builds. Diagnostics are on for the
// whole program, so that the global root, made on first use, times its children by path.
#include <malloc.h>

#include <string>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/strings/match.h"
#include "gmock/gmock.h"
#include "stand_ins/android/log_capture.h"
#include "tests/support/model_builder.h"
#include "tests/support/status_matchers.h"
#include "vora/lensform/inference/tflite_inference_engine.h"
#include "vora/lensform/utils/progress_reporter.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator, which replaces malloc's; its header does not come with every compiler.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace lensform {
namespace {

using ::stand_in::control::LogCapture;
using ::testing::UnorderedElementsAreArray;
using Engine = TfLiteInferenceEngine;

// An initializer at namespace scope runs before main, and so before a test can create the global
// root. Setting the flag inside a test would make the result depend on which test runs first.
const bool diagnostics = [] {
  absl::SetFlag(&FLAGS_progress_reporter_diagnostics, true);
  return true;
}();

// A single convolution is enough to pass through initialization, a run and destruction. The tests
// request its output by the name "scores".
test::ModelBytes Model() {
  test::ModelBuilder builder;
  builder.AddConvolution(builder.AddInput({1, 8, 8, 3}, "image"),
                         builder.AddOutput({1, 8, 8, 4}, "scores"));
  return builder.Build();
}

// The paths that the global root has timed, and the run's root has logged, under `prefix`.
std::vector<std::string> TimedPaths(const std::string& prefix, const LogCapture& log) {
  // Two sources are needed because each run builds a root reporter of its own, whose timings reach
  // the log and not the global report. A path that is logged twice is also listed twice, which the
  // exact match in the test then rejects.
  std::vector<std::string> paths;
  const TimingReport report = GlobalProgressReporter()->timing_report();
  for (const auto& [path, statistics] : report.statistics()) {
    // The global root outlives the single engines, so the thread name at the front of a path is
    // what separates them. No thread name in this program should therefore be the beginning of
    // another.
    if (absl::StartsWith(path, prefix)) paths.push_back(path);
  }
  // Lines read "<prefix> <path> TIMES: ...".
  const std::string run = prefix + "/TfLiteInferenceEngine::RunOnNamedInputsImpl";
  for (const auto& line : log.Lines()) {
    // The path is cut from where the run's label starts up to " TIMES: ", so a line for labels_cl
    // yields "labels_cl/TfLiteInferenceEngine::RunOnNamedInputsImpl/Invoke". Lines that lack
    // either mark are skipped.
    const size_t start = line.text.find(run);
    const size_t times = line.text.find(" TIMES: ");
    if (start == std::string::npos || times == std::string::npos) continue;
    paths.push_back(line.text.substr(start, times - start));
  }
  return paths;
}

// One way to reach the GPU, with the complete list of stages it should time: a missing stage fails
// the test, and so does an additional one.
struct GpuRoad {
  const char* thread_name;
  bool opencl;
  std::vector<std::string> stages;  // Below the thread name.
};

TEST(EngineProgressTest, StagesCarryTheirNames) {
  ASSERT_TRUE(diagnostics);
  // Only the OpenGL entry lists stages for creating, switching and resetting an EGL context. The
  // names are compared exactly, including the parentheses that ModifyGraphWithDelegate has in one
  // list and not in the other.
  const GpuRoad roads[] = {
      {"labels_gl",
       false,
       {"/TfLiteInferenceEngine::Init", "/TfLiteInferenceEngine::Init/BuildFromBuffer()",
        "/TfLiteInferenceEngine::Init/InterpreterBuilder",
        "/TfLiteInferenceEngine::Init/create_egl_context",
        "/TfLiteInferenceEngine::Init/ModifyGraphWithDelegate",
        "/TfLiteInferenceEngine::RunOnNamedInputsImpl",
        "/TfLiteInferenceEngine::RunOnNamedInputsImpl/switch_to_inference_egl_context",
        "/TfLiteInferenceEngine::RunOnNamedInputsImpl/Invoke", "/TfLiteInferenceEngine::Destructor",
        "/TfLiteInferenceEngine::Destructor/switch_gpu_delegate_egl_context",
        "/TfLiteInferenceEngine::Destructor/delete_gpu_delegate",
        "/TfLiteInferenceEngine::Destructor/reset_egl_context"}},
      {"labels_cl",
       true,
       {"/TfLiteInferenceEngine::Init", "/TfLiteInferenceEngine::Init/BuildFromBuffer()",
        "/TfLiteInferenceEngine::Init/InterpreterBuilder",
        "/TfLiteInferenceEngine::Init/ModifyGraphWithDelegate()",
        "/TfLiteInferenceEngine::RunOnNamedInputsImpl",
        "/TfLiteInferenceEngine::RunOnNamedInputsImpl/Invoke", "/TfLiteInferenceEngine::Destructor",
        "/TfLiteInferenceEngine::Destructor/delete_opencl_delegate"}},
  };
  const test::ModelBytes model = Model();
  for (const GpuRoad& road : roads) {
    SCOPED_TRACE(road.thread_name);
    // A new capture for each entry, created before the engine, so that it is in place for the
    // whole life of the engine.
    const LogCapture log;
    TfLiteInferenceEngineOptions options;
    options.thread_name = road.thread_name;
    options.use_gpu = true;
    options.gpu_try_opencl = road.opencl;
    {
      // The engine is destroyed at the end of this block, so its Destructor stages are already
      // timed when TimedPaths looks for them.
      Engine engine(options);
      ASSERT_TRUE(engine.Init(model.data(), model.size()));
      // The engine clears this option when OpenCL fails. Without the check, a fallback to OpenGL
      // would show up only as a confusing difference between the stage lists.
      EXPECT_EQ(engine.options().gpu_try_opencl, road.opencl);
      std::vector<Engine::Buffer<const float>> outputs;
      ASSERT_OK(engine.RunOnNamedInputs({"scores"}, &outputs));
    }
    std::vector<std::string> expected;
    for (const std::string& stage : road.stages) expected.push_back(road.thread_name + stage);
    EXPECT_THAT(TimedPaths(road.thread_name, log), UnorderedElementsAreArray(expected));
  }
}

// The sanitizers bring their own allocator, of which mallinfo2 knows nothing, so each build asks
// the allocator that it really uses.
size_t HeapBytesInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// Looks for stages left behind in two ways: by the number of children of the global root, and by
// the heap, which would also show memory that is no longer linked to the root.
TEST(EngineProgressTest, EnginesTakeTheirStagesWithThem) {
  const test::ModelBytes model = Model();
  TfLiteInferenceEngineOptions options;
  options.thread_name = "flat";
  // The engine is local to the lambda, so each call covers a whole life from construction to
  // destruction. ASSERT_TRUE returns from the lambda alone and not from the test.
  const auto create_and_destroy = [&] {
    Engine engine(options);
    ASSERT_TRUE(engine.Init(model.data(), model.size()));
  };
  const size_t stages = GlobalProgressReporter()->children().size();
  // This call comes before the heap is measured, as allocations made once per process would
  // otherwise look like growth.
  create_and_destroy();  // Whatever is made once, on first use.
  {
    Engine engine(options);
    ASSERT_TRUE(engine.Init(model.data(), model.size()));
    EXPECT_EQ(GlobalProgressReporter()->children().size(), stages + 1);  // Its Init.
  }
  const size_t heap = HeapBytesInUse();
  constexpr int kEngines = 100;
  // With 100 engines the allowance is 100 * 64 = 6400 bytes, so small variations of the heap pass,
  // while a steady loss of more than 64 bytes per engine does not.
  for (int i = 0; i < kEngines; ++i) create_and_destroy();
  EXPECT_EQ(GlobalProgressReporter()->children().size(), stages);
  // Two stages of an engine left behind take far more than this.
  EXPECT_LT(HeapBytesInUse(), heap + kEngines * 64);
}

}  // namespace
}  // namespace lensform
