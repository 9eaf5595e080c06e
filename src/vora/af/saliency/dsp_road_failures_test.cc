// The DSP road when the DSP runtime fails one call: a failure while the runner is built leaves the
// default runner in its place, one while a frame runs fails that frame only, and a refused release
// is only logged. Frames and maps travel by descriptor, which only the DSP road serves, so every
// reply proves its road; and nothing is left behind, neither DSP objects nor descriptors.
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "stand_ins/android/log_capture.h"
#include "stand_ins/monitor/monitor.h"
#include "tests/support/process.h"
#include "tests/support/status_matchers.h"
#include "vora/af/saliency/c_api.h"
#include "vora/af/saliency/saliency_api.pb.h"
#include "vora/af/saliency/testing/memory_file.h"

namespace {

using ::stand_in::control::CallLog;
using ::stand_in::control::LogCapture;
using ::vora::af::testing::MemoryFile;

constexpr int kWidth = 512;
constexpr int kHeight = 384;
constexpr size_t kMapBytes = 256 * 192 * sizeof(float);

// The live objects of the DSP runtime, by kind.
std::map<std::string, int> LiveDspObjects() {
  std::map<std::string, int> live;
  for (const auto& [kind, count] : stand_in::control::LiveObjects()) {
    if (kind.rfind("HyxCapi_", 0) == 0) live[kind] = count;
  }
  return live;
}

// A frame with a bright square, and a map, in files of their own.
class Files {
 public:
  Files() {
    std::vector<uint8_t> frame(kWidth * kHeight * 3 / 2, 128);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) frame[y * kWidth + x] = (x > 300 && y > 200) ? 230 : 40;
    frame_ = MemoryFile(frame.data(), frame.size());
    const std::vector<float> unwritten(256 * 192, -1.0f);
    map_ = MemoryFile(unwritten.data(), kMapBytes);
    frame_by_address_ = std::move(frame);
  }
  ~Files() {
    close(frame_);
    close(map_);
  }

  std::string ByDescriptor() const {
    saliency_api::SaliencyInput input = Common();
    input.set_yuv_fd(frame_);
    input.mutable_output_parameters()->set_fd(map_);
    return input.SerializeAsString();
  }

  // What the default runner serves too.
  std::string ByAddress() {
    saliency_api::SaliencyInput input = Common();
    input.set_yuv_address(reinterpret_cast<uintptr_t>(frame_by_address_.data()));
    input.mutable_output_parameters()->set_address(reinterpret_cast<uintptr_t>(map_by_address_));
    return input.SerializeAsString();
  }

 private:
  static saliency_api::SaliencyInput Common() {
    saliency_api::SaliencyInput input;
    input.set_image_width(kWidth);
    input.set_image_height(kHeight);
    input.set_yuv_size(kWidth * kHeight * 3 / 2);
    input.mutable_output_parameters()->set_width(256);
    input.mutable_output_parameters()->set_height(192);
    return input;
  }

  int frame_ = -1;
  int map_ = -1;
  std::vector<uint8_t> frame_by_address_;
  float map_by_address_[256 * 192] = {};
};

// The lines logged at WARNING or above.
std::vector<std::string> Warnings(const LogCapture& capture) {
  std::vector<std::string> lines;
  for (const stand_in::control::LogLine& line : capture.Lines()) {
    if (line.priority >= 5) lines.push_back(line.text);  // ANDROID_LOG_WARN
  }
  return lines;
}

// True when the runner served the request, with two boxes.
bool Serves(SaliencyHandle runner, const std::string& request) {
  SaliencyBuffer reply = {nullptr, 0};
  if (RunSaliency(runner, request.data(), static_cast<int>(request.size()), &reply)) return false;
  saliency_api::SaliencyOutput output;
  const bool parsed = output.ParseFromArray(reply.data, reply.size);
  std::free(reply.data);
  return parsed && output.detections_size() == 2;
}

// Where a call is failed: its first call while the runner is built, on its first frame, or
// when it is destroyed.
enum class Phase { kCreation, kFirstFrame, kDestruction };

enum class Outcome {
  kDefaultRunner,    // The DSP runner could not be built, and the default runner serves.
  kFirstFrameFails,  // The frame fails; the next one is served on the DSP.
  kServed,           // The failure is of no consequence.
};

struct Case {
  const char* function;
  Phase phase;
  Outcome outcome;
  const char* logged;     // What the log says at WARNING or above; empty: nothing.
  const char* kept = "";  // An object that the runtime keeps when it refuses to release it.
};

std::ostream& operator<<(std::ostream& out, const Case& c) {
  static const char* const kPhases[] = {"creation", "first frame", "destruction"};
  return out << c.function << " failing in " << kPhases[static_cast<int>(c.phase)];
}

// How often each call is made in each phase when nothing fails.
struct Calls {
  std::map<std::string, int> in[3];

  int Before(const Case& c) const {
    int count = 0;
    for (int phase = 0; phase < static_cast<int>(c.phase); ++phase) {
      const auto it = in[phase].find(c.function);
      if (it != in[phase].end()) count += it->second;
    }
    return count;
  }
  int In(const Case& c) const {
    const auto it = in[static_cast<int>(c.phase)].find(c.function);
    return it == in[static_cast<int>(c.phase)].end() ? 0 : it->second;
  }
};

std::map<std::string, int> Counted(const CallLog& log) {
  std::map<std::string, int> counts;
  for (const stand_in::control::Call& call : log.Calls()) ++counts[call.function];
  return counts;
}

constexpr Case kCases[] = {
    // Building the runner.
    {"HyxCapi_Internal_Initialize", Phase::kCreation, Outcome::kDefaultRunner,
     "HyxCapi_Internal_Initialize failed"},
    {"HyxCapi_CreateRuntime", Phase::kCreation, Outcome::kDefaultRunner,
     "Failed to create SaliencyRunnerDsp."},
    {"HyxCapi_CreateDeviceSpec", Phase::kCreation, Outcome::kDefaultRunner,
     "Failed to create SaliencyRunnerDsp."},
    {"HyxCapi_DeviceSpec_SetCoreCount", Phase::kCreation, Outcome::kServed, ""},
    {"HyxCapi_DeviceSpec_SetStackSize", Phase::kCreation, Outcome::kServed, ""},
    {"HyxCapi_DeviceSpec_SetStackLocation", Phase::kCreation, Outcome::kServed, ""},
    {"HyxCapi_DeviceSpec_SetPrivateMemoryKBPerCore", Phase::kCreation, Outcome::kServed, ""},
    {"HyxCapi_DeviceSpec_SetSharedMemoryKBPerCore", Phase::kCreation, Outcome::kServed, ""},
    {"HyxCapi_DeviceSpec_SetCacheableSharedMemoryKBAllCores", Phase::kCreation, Outcome::kServed,
     ""},
    {"HyxCapi_SetSharedVirtualDeviceSpec", Phase::kCreation, Outcome::kDefaultRunner,
     "Failed to create SaliencyRunnerDsp."},
    {"HyxCapi_CreateSharedVirtualDevice", Phase::kCreation, Outcome::kDefaultRunner,
     "Failed to create SaliencyRunnerDsp."},
    {"HyxCapi_OpenNamedLibraryFromBuffer", Phase::kCreation, Outcome::kDefaultRunner,
     "Failed to create SaliencyRunnerDsp."},
    {"HyxCapi_GetFunction", Phase::kCreation, Outcome::kDefaultRunner,
     "Failed to create SaliencyRunnerDsp."},
    {"HyxCapi_CreateExecutionSpec", Phase::kCreation, Outcome::kDefaultRunner,
     "Failed to create SaliencyRunnerDsp."},
    {"HyxCapi_ExecutionSpec_SetCoreCount", Phase::kCreation, Outcome::kServed, ""},
    {"HyxCapi_ExecutionSpec_SetCoreId", Phase::kCreation, Outcome::kServed, ""},
    {"HyxCapi_CreateWakelockDescriptor", Phase::kCreation, Outcome::kDefaultRunner,
     "Failed to create SaliencyRunnerDsp."},
    {"HyxCapi_Wakelock_SetDevicePowerState", Phase::kCreation, Outcome::kServed, ""},
    {"HyxCapi_ConnectKel", Phase::kCreation, Outcome::kDefaultRunner, "Failed to init the model."},
    {"HyxCapi_CreateBufferOptions", Phase::kCreation, Outcome::kDefaultRunner,
     "Failed to init the model."},
    {"HyxCapi_BufferOptions_SetAccessType", Phase::kCreation, Outcome::kServed, ""},
    {"HyxCapi_ImportBufferFromHostAddress", Phase::kCreation, Outcome::kDefaultRunner,
     "Failed to init the model."},
    {"HyxCapi_Buffer_Map", Phase::kCreation, Outcome::kDefaultRunner, "Failed to init the model."},
    {"HyxCapi_Buffer_Flush", Phase::kCreation, Outcome::kDefaultRunner,
     "Failed to init the model."},
    // The accelerator's buffers are imported with options that must be given back.
    {"HyxCapi_ReleaseBufferOptions", Phase::kCreation, Outcome::kDefaultRunner,
     "Failed to init the model.", "HyxCapi_BufferOptions"},
    // The first frame.
    {"HyxCapi_CreateBufferOptions", Phase::kFirstFrame, Outcome::kFirstFrameFails,
     "Failed to get input hyx buffer."},
    {"HyxCapi_BufferOptions_SetAccessType", Phase::kFirstFrame, Outcome::kServed, ""},
    {"HyxCapi_ImportBufferFromFd", Phase::kFirstFrame, Outcome::kFirstFrameFails,
     "Failed to get input hyx buffer."},
    {"HyxCapi_Buffer_Map", Phase::kFirstFrame, Outcome::kFirstFrameFails,
     "Failed to get input hyx buffer."},
    {"HyxCapi_ReleaseBufferOptions", Phase::kFirstFrame, Outcome::kServed,
     "Release HyxCapi_BufferOptions failed", "HyxCapi_BufferOptions"},
    {"HyxCapi_ImportBufferFromHostAddress", Phase::kFirstFrame, Outcome::kFirstFrameFails,
     "Create HyxCapi_Buffer failed"},
    {"HyxCapi_Buffer_Flush", Phase::kFirstFrame, Outcome::kFirstFrameFails,
     "HyxCapi_Buffer_Flush failed: 1"},
    {"HyxCapi_CreateRequest", Phase::kFirstFrame, Outcome::kFirstFrameFails,
     "Create HyxCapi_Request failed"},
    // The request lacks its function or a buffer, which fails the run.
    {"HyxCapi_Request_SetFunction", Phase::kFirstFrame, Outcome::kFirstFrameFails,
     "Failed to run sync: 3."},
    {"HyxCapi_Request_AppendBuffer", Phase::kFirstFrame, Outcome::kFirstFrameFails,
     "Failed to run sync: 5."},
    {"HyxCapi_ExecutionSpec_SetDevicePowerState", Phase::kFirstFrame, Outcome::kServed, ""},
    {"HyxCapi_AcquireWakelock", Phase::kFirstFrame, Outcome::kFirstFrameFails,
     "HyxCapi_AcquireWakelock failed: 1."},
    {"HyxCapi_RunSync", Phase::kFirstFrame, Outcome::kFirstFrameFails, "Failed to run sync: 1."},
    // The runtime still holds the wakelock that it would not release; the next run gives it back
    // before asking for it again.
    {"HyxCapi_ReleaseWakelock", Phase::kFirstFrame, Outcome::kFirstFrameFails,
     "HyxCapi_ReleaseWakelock failed: 1."},
    {"HyxCapi_ReleaseRequest", Phase::kFirstFrame, Outcome::kServed,
     "Release HyxCapi_Request failed", "HyxCapi_Request"},
    // Destruction.
    {"HyxCapi_ReleaseBuffer", Phase::kDestruction, Outcome::kServed,
     "Release HyxCapi_Buffer failed", "HyxCapi_Buffer"},
    {"HyxCapi_DisconnectKel", Phase::kDestruction, Outcome::kServed, "Unable to disconnect KEL."},
    {"HyxCapi_ReleaseWakelockDescriptor", Phase::kDestruction, Outcome::kServed,
     "Release HyxCapi_WakeLock failed", "HyxCapi_WakeLock"},
    {"HyxCapi_ReleaseExecutionSpec", Phase::kDestruction, Outcome::kServed,
     "Release HyxCapi_ExecutionSpec failed", "HyxCapi_ExecutionSpec"},
    {"HyxCapi_ReleaseFunction", Phase::kDestruction, Outcome::kServed,
     "Release HyxCapi_Function failed", "HyxCapi_Function"},
    {"HyxCapi_ReleaseLibrary", Phase::kDestruction, Outcome::kServed,
     "Release HyxCapi_Library failed", "HyxCapi_Library"},
    {"HyxCapi_ReleaseDeviceSpec", Phase::kDestruction, Outcome::kServed,
     "Release HyxCapi_DeviceSpec failed", "HyxCapi_DeviceSpec"},
    {"HyxCapi_ReleaseDevice", Phase::kDestruction, Outcome::kServed,
     "Release HyxCapi_Device failed", "HyxCapi_Device"},
    {"HyxCapi_ReleaseRuntime", Phase::kDestruction, Outcome::kServed,
     "Release HyxCapi_Runtime failed", "HyxCapi_Runtime"},
};

// Builds a DSP runner, runs two frames and destroys it, with the log's orders in force.
struct Life {
  bool first = false, second = false, by_address = false;
  int dsp_runs = 0;
};

Life Live(CallLog& log, Files& files, Calls* calls = nullptr) {
  Life life;
  SaliencyHandle runner = InitializeSaliency(SaliencyOptions{true, 5});
  if (runner == nullptr) std::abort();
  if (calls != nullptr) calls->in[0] = Counted(log), log.Clear();
  life.first = Serves(runner, files.ByDescriptor());
  if (calls != nullptr) calls->in[1] = Counted(log), log.Clear();
  life.second = Serves(runner, files.ByDescriptor());
  life.by_address = Serves(runner, files.ByAddress());
  life.dsp_runs = log.Count("HyxCapi_RunSync");
  if (calls != nullptr) log.Clear();
  DestroySaliency(runner);
  if (calls != nullptr) calls->in[2] = Counted(log);
  return life;
}

TEST(DspRoadFailures, EachFailingCallFallsBackOrFailsItsFrameAndLeavesNothingBehind) {
  Files files;
  Calls calls;
  {
    // The first runner of each kind may keep what lasts for the process, and so does the first
    // error that is logged with a stack trace: the symbolizer keeps the program's file open.
    CallLog log;
    log.FailNext("HyxCapi_ConnectKel");
    SaliencyHandle fallen_back = InitializeSaliency(SaliencyOptions{true, 5});
    ASSERT_EQ(log.Failed(), "HyxCapi_ConnectKel");
    DestroySaliency(fallen_back);
    log.Clear();
    SaliencyHandle default_runner = InitializeSaliency(SaliencyOptions{false, 0});
    ASSERT_TRUE(Serves(default_runner, files.ByAddress()));
    DestroySaliency(default_runner);
    const Life life = Live(log, files, &calls);
    ASSERT_TRUE(life.first && life.second && life.by_address);
  }
  // Every call of the DSP runtime has its case, but for the getter, which cannot fail.
  std::set<std::string> covered = {"HyxCapi_DeviceSpec_GetCoreCount"};
  for (const Case& c : kCases) covered.insert(c.function);
  for (const std::map<std::string, int>& phase : calls.in) {
    for (const auto& [function, count] : phase) {
      EXPECT_TRUE(function.rfind("HyxCapi_", 0) != 0 || covered.count(function) > 0) << function;
    }
  }

  const std::map<std::string, int> live_before = LiveDspObjects();
  ASSERT_THAT(live_before, ::testing::IsEmpty());
  const int descriptors_before = test::OpenDescriptorCount();

  std::map<std::string, int> kept;
  std::map<std::string, int> step_failures = {{"Failed to bind the frame for the DSP: ", 0},
                                              {"Failed to run DSP processing: ", 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c);
    ASSERT_GT(calls.In(c), 0) << "never called";
    CallLog log;
    log.FailNext(c.function, calls.Before(c));
    const LogCapture capture;
    const Life life = Live(log, files);
    if (*c.logged == '\0') {
      EXPECT_THAT(Warnings(capture), ::testing::IsEmpty());
    } else {
      EXPECT_TRUE(capture.Contains(c.logged)) << ::testing::PrintToString(Warnings(capture));
    }
    EXPECT_EQ(log.Failed(), c.function);
    // The runner's lines of a failed frame give the status with its trace.
    for (const stand_in::control::LogLine& line : capture.Lines()) {
      for (auto& [text, count] : step_failures) {
        if (line.text.find(text) == std::string::npos) continue;
        ++count;
        EXPECT_THAT(line.text, HasStatusTrace());
      }
    }
    switch (c.outcome) {
      case Outcome::kDefaultRunner:
        EXPECT_FALSE(life.first || life.second);
        EXPECT_TRUE(life.by_address);
        EXPECT_EQ(life.dsp_runs, 0);
        break;
      case Outcome::kFirstFrameFails:
        EXPECT_FALSE(life.first);
        EXPECT_TRUE(life.second && life.by_address);
        EXPECT_GE(life.dsp_runs, 2);
        break;
      case Outcome::kServed:
        EXPECT_TRUE(life.first && life.second && life.by_address);
        EXPECT_EQ(life.dsp_runs, 3);
        break;
    }
    if (*c.kept != '\0') ++kept[c.kept];
    EXPECT_EQ(LiveDspObjects(), kept);
    EXPECT_EQ(test::OpenDescriptorCount(), descriptors_before);
  }
  for (const auto& [text, count] : step_failures) EXPECT_GT(count, 0) << text;
}

}  // namespace
