// Usage: soak [--frames N] [--threads N] [--seed N]
//
// Runs N frames (100,000 by default) of changing sizes over both roads from several threads,
// through the library's C functions, while runtime failures are injected into the stand-ins of
// the closed runtimes and runners are created and destroyed. Every frame must give exactly what
// the same frame gave on a quiet runner of its road beforehand, or fail cleanly; and resident
// memory, open descriptors, threads and the stand-ins' live objects must stay flat between the
// end of a warm-up and the end. Prints its figures and exits with 0 only when all of that held.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "stand_ins/monitor/monitor.h"
#include "stand_ins/tarpon/runtime/control.h"
#include "tests/soak/faults.h"
#include "tests/soak/frames.h"
#include "tests/support/process.h"
#include "vora/af/saliency/c_api.h"

namespace soak {
namespace {

constexpr int kScenesPerSize = 2;
constexpr int kFrameCount = kFrameSizeCount * kScenesPerSize;
// Resident memory may grow this much between the warm-up and the end, as what the allocator keeps
// in its arenas settles and code first run late is paged in.
constexpr long kMemoryGrowthBound = 16L << 20;
// The DSP runner's power state in every runner that asks for it.
constexpr int32_t kPowerState = 5;
// Accelerator runtime calls whose failure the library takes for a runtime that broke its promises,
// and ends the process for.
const std::set<std::string> kPromised = {"TarponApi2_TimedWakeLockManager_NotifyCompletion",
                                         "TarponApi2_VirtualDevice_UnregisterGraph"};

struct Settings {
  int frames = 100000;
  int threads = 3;
  uint64_t seed = 1;
};

// What each frame must come to: on the default road, the quiet default runner's result. The DSP
// runner fits its box search to the first frame that it imports, so on that road the result
// depends on that frame's size too: by_dsp[s][f] is frame f after a first frame of size s.
struct References {
  std::vector<Outcome> by_default;
  std::vector<std::vector<Outcome>> by_dsp;
};

// A runner and what it has done. On the DSP road, `fits` holds bit s while the results so far
// agree with a box search fitted to kFrameSizes[s].
struct Runner {
  Runner(Road road, SaliencyHandle handle) : road(road), handle(handle) {}
  const Road road;
  const SaliencyHandle handle;
  std::atomic<uint32_t> fits{(1u << kFrameSizeCount) - 1};
  std::atomic<int> served{0}, failed{0};
};

struct Tally {
  std::atomic<int> frames{0}, runners{0};
  std::atomic<int> served[2] = {0, 0}, failed[2] = {0, 0};
  std::atomic<int> wrong{0}, unclean{0};
  // Failed frames on runners that served others, and runners that never served a frame: each
  // needs a failure that a call met.
  std::atomic<int> lively_failures{0}, dead_runners{0};
};

struct Usage {
  long resident = 0, anonymous = 0;
  int descriptors = 0, threads = 0;
  std::map<std::string, int> live_objects;  // The stand-ins' objects, by kind.
  // What the descriptors stand for, but for the program and the libraries that it has loaded:
  // the symbolizer opens each of them once, when it first prints a stack, and keeps it open.
  std::map<std::string, int> files;
  int loaded_objects_open = 0;
};

std::set<std::string> LoadedObjects() {
  std::set<std::string> objects;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (const size_t path = line.find(" /"); path != std::string::npos) {
      objects.insert(line.substr(path + 1));
    }
  }
  return objects;
}

void CountOpenFiles(Usage& usage) {
  const std::set<std::string> loaded = LoadedObjects();
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (error || target.rfind("/proc/", 0) == 0) continue;  // Gone, or the listing's own.
    if (loaded.count(target) != 0) {
      ++usage.loaded_objects_open;
    } else {
      ++usage.files[target];
    }
  }
}

// Measures with no runner alive, after the allocator has given back the pages that it holds free,
// so that memory kept by a leak stands out from memory kept for reuse.
Usage MeasureUsage() {
  malloc_trim(0);
  Usage usage;
  usage.resident = test::ResidentBytes();
  usage.anonymous = test::AnonymousResidentBytes();
  usage.descriptors = test::OpenDescriptorCount();
  usage.threads = test::ThreadCount();
  usage.live_objects = stand_in::control::LiveObjects();
  CountOpenFiles(usage);
  for (const char* kind : {"buffer", "device", "graph", "request", "fence", "memory", "wake lock",
                           "wakelock manager"}) {
    if (const int live = stand_in::control::LiveRuntimeObjects(kind)) {
      usage.live_objects[std::string("accelerator ") + kind] = live;
    }
  }
  return usage;
}

std::string Describe(const std::map<std::string, int>& counts) {
  std::string text;
  for (const auto& [name, count] : counts) {
    text += (text.empty() ? "" : ", ") + name + " " + std::to_string(count);
  }
  return text.empty() ? "none" : text;
}

class Soak {
 public:
  Soak(const Settings& settings, const std::vector<std::unique_ptr<Frame>>& frames,
       const References& references, Faults& faults)
      : settings_(settings), frames_(frames), references_(references), faults_(faults) {}

  // Runs frames [first, last) and destroys every runner.
  void RunPhase(int first, int last) {
    next_frame_ = first;
    last_frame_ = last;
    for (Road road : {Road::kDefault, Road::kDsp}) shared_[Index(road)].runner = Create(road);
    std::vector<std::thread> workers;
    workers.reserve(settings_.threads);
    for (int i = 0; i < settings_.threads; ++i) {
      workers.emplace_back([this, i] { Work(settings_.seed * 7919 + last_frame_ * 31 + i); });
    }
    for (std::thread& worker : workers) worker.join();
    for (SharedRunner& shared : shared_) Retire(std::move(shared.runner));
  }

  const Tally& tally() const { return tally_; }

 private:
  // A runner that every thread uses, and that one of them replaces now and then.
  struct SharedRunner {
    std::shared_mutex mutex;
    std::unique_ptr<Runner> runner;
  };

  static int Index(Road road) { return road == Road::kDefault ? 0 : 1; }

  std::unique_ptr<Runner> Create(Road road) {
    ++tally_.runners;
    return std::make_unique<Runner>(
        road, InitializeSaliency(SaliencyOptions{road == Road::kDsp, kPowerState}));
  }

  void Retire(std::unique_ptr<Runner> runner) {
    if (runner->served == 0 && runner->failed > 0) {
      ++tally_.dead_runners;
    } else {
      tally_.lively_failures += runner->failed;
    }
    DestroySaliency(runner->handle);
  }

  void Work(uint64_t seed) {
    std::mt19937_64 random(seed);
    auto chance = [&random](int in) { return random() % in == 0; };
    MapBuffer map;
    std::unique_ptr<Runner> own;
    int own_frames_left = 0;
    for (int index; (index = next_frame_++) < last_frame_;) {
      // An order to the DSP runtime waits for its call, most often in a frame, and one to the
      // accelerator runtime is withdrawn by the next if nothing has met it.
      if (chance(8)) faults_.InjectIntoDsp();
      if (chance(40)) faults_.InjectIntoAccelerator();
      if (index % 64 == 0) faults_.ForgetCalls();
      if (index % 997 == 0) ReplaceShared(chance(2) ? Road::kDefault : Road::kDsp);
      const int frame = static_cast<int>(random() % kFrameCount);
      if (chance(4)) {
        SharedRunner& shared = shared_[random() % 2];
        const std::shared_lock lock(shared.mutex);
        RunOne(*shared.runner, frame, map);
        continue;
      }
      if (own_frames_left-- == 0) {
        if (own != nullptr) Retire(std::move(own));
        own = Create(chance(2) ? Road::kDefault : Road::kDsp);
        own_frames_left = static_cast<int>(random() % 150) + 10;
      }
      RunOne(*own, frame, map);
    }
    if (own != nullptr) Retire(std::move(own));
  }

  void ReplaceShared(Road road) {
    SharedRunner& shared = shared_[Index(road)];
    const std::unique_lock lock(shared.mutex);
    Retire(std::move(shared.runner));
    shared.runner = Create(road);
  }

  void RunOne(Runner& runner, int frame, MapBuffer& map) {
    const Outcome outcome = RunFrame(runner.handle, runner.road, *frames_[frame], map);
    if (const int done = ++tally_.frames; done % std::max(settings_.frames / 10, 1) == 0) {
      std::printf("%7d frames: resident %.1f MiB, %d descriptors, %d threads\n", done,
                  test::ResidentBytes() / 1048576.0, test::OpenDescriptorCount(),
                  test::ThreadCount());
      std::fflush(stdout);
    }
    const int road = Index(runner.road);
    if (outcome.failed) {
      ++runner.failed;
      ++tally_.failed[road];
      if (!outcome.clean) Report("failed, leaving a reply behind", runner, frame);
      tally_.unclean += !outcome.clean;
      return;
    }
    ++runner.served;
    ++tally_.served[road];
    if (!Right(runner, frame, outcome)) {
      ++tally_.wrong;
      Report("served a result unlike its reference", runner, frame);
    }
  }

  bool Right(Runner& runner, int frame, const Outcome& outcome) {
    if (runner.road == Road::kDefault) return outcome.SameResult(references_.by_default[frame]);
    uint32_t matching = 0;
    for (int fit = 0; fit < kFrameSizeCount; ++fit) {
      if (outcome.SameResult(references_.by_dsp[fit][frame])) matching |= 1u << fit;
    }
    return (runner.fits.fetch_and(matching) & matching) != 0;
  }

  void Report(const char* what, const Runner& runner, int frame) {
    static std::atomic<int> reports = 0;
    if (reports++ >= 10) return;
    const Frame& f = *frames_[frame];
    std::printf("a %s runner %s: frame %d, %d x %d\n", RoadName(runner.road), what, frame,
                f.width(), f.height());
  }

  const Settings& settings_;
  const std::vector<std::unique_ptr<Frame>>& frames_;
  const References& references_;
  Faults& faults_;
  std::atomic<int> next_frame_{0};
  int last_frame_ = 0;
  SharedRunner shared_[2];
  Tally tally_;
};

[[noreturn]] void Fail(const char* what) {
  std::printf("soak: %s\n", what);
  std::exit(1);
}

Outcome Quietly(SaliencyHandle runner, Road road, const Frame& frame, MapBuffer& map) {
  Outcome outcome = RunFrame(runner, road, frame, map);
  if (outcome.failed) Fail("a frame failed on a quiet runner");
  return outcome;
}

// Runs every frame once on quiet runners of each road, and notes the accelerator runtime's entry
// points that they call.
References Reference(const std::vector<std::unique_ptr<Frame>>& frames,
                     std::set<std::string>& entry_points) {
  auto note_calls = [&entry_points] {
    for (std::string& call : stand_in::control::RuntimeCalls()) {
      if (kPromised.count(call) == 0) entry_points.insert(call);
    }
    stand_in::control::ResetRuntimeCalls();
  };
  MapBuffer map;
  References references;
  stand_in::control::ResetRuntimeCalls();
  SaliencyHandle runner = InitializeSaliency(SaliencyOptions{false, 0});
  for (const auto& frame : frames) {
    references.by_default.push_back(Quietly(runner, Road::kDefault, *frame, map));
  }
  DestroySaliency(runner);
  note_calls();
  for (int fit = 0; fit < kFrameSizeCount; ++fit) {
    runner = InitializeSaliency(SaliencyOptions{true, kPowerState});
    Quietly(runner, Road::kDsp, *frames[fit * kScenesPerSize], map);
    std::vector<Outcome>& results = references.by_dsp.emplace_back();
    for (const auto& frame : frames) results.push_back(Quietly(runner, Road::kDsp, *frame, map));
    DestroySaliency(runner);
    note_calls();
  }
  return references;
}

Settings Parse(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i + 1 < argc; i += 2) {
    const long value = std::strtol(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--frames") == 0 && value > 0) {
      settings.frames = static_cast<int>(value);
    } else if (std::strcmp(argv[i], "--threads") == 0 && value > 0) {
      settings.threads = static_cast<int>(value);
    } else if (std::strcmp(argv[i], "--seed") == 0) {
      settings.seed = static_cast<uint64_t>(value);
    } else {
      Fail("usage: soak [--frames N] [--threads N] [--seed N]");
    }
  }
  if (argc % 2 == 0) Fail("usage: soak [--frames N] [--threads N] [--seed N]");
  return settings;
}

void PrintUsage(const char* when, const Usage& usage) {
  std::printf(
      "%-8s resident %.1f MiB (%.1f MiB anonymous), %d descriptors (%d on loaded objects), "
      "%d threads, live stand-in objects: %s\n",
      when, usage.resident / 1048576.0, usage.anonymous / 1048576.0, usage.descriptors,
      usage.loaded_objects_open, usage.threads, Describe(usage.live_objects).c_str());
}

int Main(int argc, char** argv) {
  const Settings settings = Parse(argc, argv);
  // One arena: the allocator would otherwise open more for the threads that runners start and
  // stop, and memory kept there could hide a leak or pass for one.
  mallopt(M_ARENA_MAX, 1);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<Frame>> frames;
  frames.reserve(kFrameCount);
  for (int i = 0; i < kFrameCount; ++i) {
    frames.push_back(std::make_unique<Frame>(i / kScenesPerSize, i));
  }
  std::set<std::string> entry_points;
  const References references = Reference(frames, entry_points);

  Faults faults(std::vector<std::string>(entry_points.begin(), entry_points.end()), settings.seed);
  Soak soak(settings, frames, references, faults);
  const int warm_up = std::min(settings.frames, std::max(300, settings.frames / 10));
  soak.RunPhase(0, warm_up);
  faults.Settle();
  const Usage before = MeasureUsage();
  soak.RunPhase(warm_up, settings.frames);
  const AllFaults injected = faults.Settle();
  const Usage after = MeasureUsage();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  const Tally& tally = soak.tally();
  std::printf("%d frames from %d threads in %.0f s, on %d runners created and destroyed\n",
              tally.frames.load(), settings.threads, seconds, tally.runners.load());
  for (Road road : {Road::kDefault, Road::kDsp}) {
    const int i = road == Road::kDefault ? 0 : 1;
    std::printf("%-7s road: %d frames served, %d failed\n", RoadName(road), tally.served[i].load(),
                tally.failed[i].load());
  }
  std::printf(
      "failures injected: DSP runtime %d ordered, %d met; accelerator runtime %d ordered, "
      "%d met, over %zu entry points\n",
      injected.dsp.ordered, injected.dsp.total_met(), injected.accelerator.ordered,
      injected.accelerator.total_met(), entry_points.size());
  std::printf("  met in the DSP runtime: %s\n", Describe(injected.dsp.met).c_str());
  std::printf("  met in the accelerator runtime: %s\n", Describe(injected.accelerator.met).c_str());
  std::printf("failed frames on runners that served: %d; runners that never served: %d\n",
              tally.lively_failures.load(), tally.dead_runners.load());
  std::printf("wrong results: %d; failures that left a reply: %d\n", tally.wrong.load(),
              tally.unclean.load());
  PrintUsage("warm-up:", before);
  PrintUsage("end:", after);

  bool sound = true;
  auto expect = [&sound](bool holds, const char* what) {
    if (!holds) std::printf("FAILED: %s\n", what);
    sound &= holds;
  };
  expect(tally.wrong == 0, "every frame served gives its reference's result");
  expect(tally.unclean == 0, "every failure leaves the reply empty");
  expect(tally.lively_failures + tally.dead_runners <= injected.met(),
         "no more failures than the injected failures that calls met");
  expect(tally.served[0] > 0 && tally.served[1] > 0, "both roads serve frames");
  expect(settings.frames < 1000 ||
             (injected.dsp.total_met() > 0 && injected.accelerator.total_met() > 0 &&
              tally.failed[0] + tally.failed[1] > 0),
         "injected failures reach both runtimes and fail frames");
  expect(after.files == before.files && after.loaded_objects_open <= int(LoadedObjects().size()),
         "open descriptors stay the same, but for one on each loaded object at most");
  if (after.files != before.files) {
    std::printf("descriptors at the warm-up: %s\nat the end: %s\n", Describe(before.files).c_str(),
                Describe(after.files).c_str());
  }
  expect(after.threads == before.threads, "threads stay the same");
  expect(after.live_objects == before.live_objects, "the stand-ins' live objects stay the same");
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  std::printf(
      "resident memory is not bounded under a sanitizer, whose allocator holds freed "
      "memory back\n");
#else
  expect(after.resident - before.resident <= kMemoryGrowthBound,
         "resident memory grows by 16 MiB at most");
#endif
  std::printf(sound ? "soak: sound\n" : "soak: FAILED\n");
  return sound ? 0 : 1;
}

}  // namespace
}  // namespace soak

int main(int argc, char** argv) { return soak::Main(argc, argv); }
