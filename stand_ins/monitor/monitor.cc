#include "stand_ins/monitor/monitor.h"

#include <mutex>
#include <optional>

namespace stand_in::control {
namespace {

struct FailureOrder {
  std::string function;
  int calls_to_skip;
};

struct Recording {
  std::vector<Call> calls;
  std::optional<FailureOrder> order;
  std::string failed;
};

// The process-wide state, locked for as long as this object lives.
class Locked {
 public:
  struct State {
    std::mutex mutex;
    std::map<std::string, int> live_objects;
    std::optional<Recording> recording;
  };

  State* operator->() const { return &Get(); }

 private:
  static State& Get() {
    // Never deleted, so objects destroyed late in process exit can still be counted down.
    static auto* const state = new State;
    return *state;
  }

  const std::lock_guard<std::mutex> lock_{Get().mutex};
};

bool CarryOutOrder(Recording& recording, std::string_view function) {
  std::optional<FailureOrder>& order = recording.order;
  if (!order || (!order->function.empty() && order->function != function)) return false;
  // Counts down on matching calls only. With a skip of 2, two calls see 2 and 1 and pass, and the
  // third sees 0 and fails.
  if (order->calls_to_skip-- > 0) return false;
  order.reset();
  recording.failed = function;
  return true;
}

}  // namespace

void NoteCall(std::string_view function, std::string_view detail) {
  const Locked state;
  if (!state->recording) return;
  state->recording->calls.push_back({std::string(function), std::string(detail)});
}

bool CallFails(std::string_view function, std::string_view detail) {
  NoteCall(function, detail);
  // Must come after NoteCall, which takes the same non-recursive mutex and has let go of it by
  // now.
  const Locked state;
  return state->recording && CarryOutOrder(*state->recording, function);
}

LiveObject::LiveObject(const char* kind) : kind_(kind) { ++Locked()->live_objects[kind_]; }

LiveObject::~LiveObject() {
  const Locked state;
  // Erasing at zero keeps LiveObjects to the kinds that still have objects.
  if (--state->live_objects[kind_] == 0) state->live_objects.erase(kind_);
}

void CountForGood(std::string_view kind) { ++Locked()->live_objects[std::string(kind)]; }

std::map<std::string, int> LiveObjects() { return Locked()->live_objects; }

CallLog::CallLog() { Locked()->recording.emplace(); }

CallLog::~CallLog() { Locked()->recording.reset(); }

std::vector<Call> CallLog::Calls() const { return Locked()->recording->calls; }

std::vector<std::string> CallLog::Details(std::string_view function) const {
  std::vector<std::string> details;
  // Calls returns a copy, so moving the details out leaves the log intact.
  for (Call& call : Calls()) {
    if (call.function == function) details.push_back(std::move(call.detail));
  }
  return details;
}

void CallLog::Clear() { Locked()->recording->calls.clear(); }

void CallLog::FailNext(std::string_view function, int skip) {
  const Locked state;
  state->recording->order = FailureOrder{std::string(function), skip};
  state->recording->failed.clear();
}

std::string CallLog::Failed() const { return Locked()->recording->failed; }

}  // namespace stand_in::control
