/*
 * Keeps one process-wide record, behind one mutex, of the entry points called, the failures to
 * inject and the live objects by kind. Runtime functions report to it through Enter as they begin,
 * and Counted objects through CountObject. The control functions read, clear or arm the same
 * record. A failure armed there comes back from a later Enter of that name, and the entry point
 * returns it as its own status.
 */
#include "stand_ins/tarpon/runtime/runtime_state.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "stand_ins/tarpon/runtime/control.h"

namespace stand_in {
namespace {

// A host that runs for long keeps only this many of the most recent calls, so that its memory stays
// flat; tests read far fewer after a reset.
constexpr size_t kKeptCalls = 4096;

struct Injected {
  int code;
  int calls_to_pass;  // Before the one that fails.
};

struct State {
  std::mutex mutex;
  std::deque<std::string> calls;
  std::map<std::string, Injected> failures;
  std::map<std::string, int> live;
};

State& Get() {
  // Never deleted, so an object that dies during static destruction can still count itself out.
  static auto* const state = new State;
  return *state;
}

}  // namespace

namespace tarpon {

std::optional<TarponApi2_Status> Enter(const char* entry_point, bool fallible) {
  State& state = Get();
  const std::lock_guard lock(state.mutex);
  state.calls.emplace_back(entry_point);
  if (state.calls.size() > kKeptCalls) state.calls.pop_front();
  if (!fallible) return std::nullopt;
  const auto failure = state.failures.find(entry_point);
  if (failure == state.failures.end()) return std::nullopt;
  // FailNthRuntimeCall with n = 3 stores 2: the first two calls bring it to 1 and 0, the third
  // fails and erases the entry, and the fourth succeeds.
  if (failure->second.calls_to_pass > 0) {
    --failure->second.calls_to_pass;
    return std::nullopt;
  }
  const int code = failure->second.code;
  state.failures.erase(failure);
  return TarponApi2_Status{code,
                           strdup((std::string("injected failure of ") + entry_point).c_str())};
}

TarponApi2_Status Ok() { return {0, nullptr}; }

// The message is a malloc copy that the receiver releases with TarponApi2_FreeStatusResource,
// which uses free.
TarponApi2_Status Failure(int code, const std::string& message) {
  return {code, strdup(message.c_str())};
}

void CountObject(const std::string& kind, int change) {
  State& state = Get();
  const std::lock_guard lock(state.mutex);
  state.live[kind] += change;
}

}  // namespace tarpon

namespace control {

std::vector<std::string> RuntimeCalls() {
  State& state = Get();
  const std::lock_guard lock(state.mutex);
  return std::vector<std::string>(state.calls.begin(), state.calls.end());
}

void ResetRuntimeCalls() {
  State& state = Get();
  const std::lock_guard lock(state.mutex);
  state.calls.clear();
}

int LiveRuntimeObjects(const std::string& kind) {
  State& state = Get();
  const std::lock_guard lock(state.mutex);
  return state.live[kind];
}

void FailNextRuntimeCall(const std::string& entry_point, int code) {
  FailNthRuntimeCall(entry_point, 1, code);
}

void FailNthRuntimeCall(const std::string& entry_point, int n, int code) {
  State& state = Get();
  const std::lock_guard lock(state.mutex);
  // There is one entry for each name, so arming a name again replaces what was pending.
  state.failures[entry_point] = Injected{code, n - 1};
}

int ClearRuntimeFailures() {
  State& state = Get();
  const std::lock_guard lock(state.mutex);
  // A failure is erased as it fires, so those still here never met their call.
  const int unmet = static_cast<int>(state.failures.size());
  state.failures.clear();
  return unmet;
}

}  // namespace control
}  // namespace stand_in

extern "C" void TarponApi2_FreeStatusResource(TarponApi2_Status* status) {
  std::free(const_cast<char*>(status->message));
  // With null stored, a second release frees nothing.
  status->message = nullptr;
}
