// How tests steer the stand-in DSP runtime and see what its kernels saw. Its state lives in a
// library of its own, so it outlives a runtime that is unloaded. Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace stand_in::control {

// The result that an entry point reports when a CallLog makes it fail: 1 until set otherwise.
void SetHyxFailureResult(int result);
int HyxFailureResult();

// One run of the recording kernel "test_record": every buffer of the request, in argument order,
// as the DSP saw it.
struct KernelRun {
  std::vector<std::string> buffers;
};

// While it lives, runs of the DSP function `function` go to the recording kernel in its place.
// One at a time.
class RecordingInPlaceOf {
 public:
  explicit RecordingInPlaceOf(std::string function);
  ~RecordingInPlaceOf();
  RecordingInPlaceOf(const RecordingInPlaceOf&) = delete;
  RecordingInPlaceOf& operator=(const RecordingInPlaceOf&) = delete;
};

// For the stand-in.
void RecordKernelRun(KernelRun run);
bool RecordsInPlaceOf(const std::string& function);

// The runs since the last call, oldest first.
std::vector<KernelRun> TakeKernelRuns();

}  // namespace stand_in::control
