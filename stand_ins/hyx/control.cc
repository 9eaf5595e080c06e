#include "stand_ins/hyx/control.h"

#include <mutex>
#include <utility>

namespace stand_in::control {
namespace {

struct State {
  std::mutex mutex;
  int failure_result = 1;
  std::vector<KernelRun> runs;
  std::string recorded_function;
};

State& GetState() {
  static auto* const state = new State;
  return *state;
}

}  // namespace

void SetHyxFailureResult(int result) {
  const std::lock_guard<std::mutex> lock(GetState().mutex);
  GetState().failure_result = result;
}

int HyxFailureResult() {
  const std::lock_guard<std::mutex> lock(GetState().mutex);
  return GetState().failure_result;
}

void RecordKernelRun(KernelRun run) {
  const std::lock_guard<std::mutex> lock(GetState().mutex);
  GetState().runs.push_back(std::move(run));
}

RecordingInPlaceOf::RecordingInPlaceOf(std::string function) {
  const std::lock_guard<std::mutex> lock(GetState().mutex);
  GetState().recorded_function = std::move(function);
}

RecordingInPlaceOf::~RecordingInPlaceOf() {
  const std::lock_guard<std::mutex> lock(GetState().mutex);
  GetState().recorded_function.clear();
}

bool RecordsInPlaceOf(const std::string& function) {
  const std::lock_guard<std::mutex> lock(GetState().mutex);
  return !function.empty() && GetState().recorded_function == function;
}

std::vector<KernelRun> TakeKernelRuns() {
  const std::lock_guard<std::mutex> lock(GetState().mutex);
  return std::exchange(GetState().runs, {});
}

}  // namespace stand_in::control
