// How tests watch the stand-ins of the closed runtimes and make them fail. There is one monitor in
// a process, whichever stand-ins it loads. Everything here is thread-safe.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace stand_in::control {

// For stand-ins.

// Opens an entry point that can fail. When it returns true, the entry point reports a failure and
// does nothing else. `detail` is whatever a test may want to know of the arguments.
[[nodiscard]] bool CallFails(std::string_view function, std::string_view detail = "");

// Opens an entry point that cannot fail, or marks an event inside a stand-in.
void NoteCall(std::string_view function, std::string_view detail = "");

// A member that has its owner counted among the live objects of `kind`, a string literal.
class LiveObject {
 public:
  explicit LiveObject(const char* kind);
  ~LiveObject();
  LiveObject(const LiveObject&) = delete;
  LiveObject& operator=(const LiveObject&) = delete;

 private:
  const char* kind_;
};

// Counts one more live object of `kind` for the rest of the process: one that a stand-in still
// held when it was unloaded, and so can never be released.
void CountForGood(std::string_view kind);

// For tests.

// The number of live objects of each kind that has any.
std::map<std::string, int> LiveObjects();

struct Call {
  std::string function;
  std::string detail;
};

// Records the calls made while it lives, and fails those that it is told to. One at a time.
class CallLog {
 public:
  CallLog();
  ~CallLog();
  CallLog(const CallLog&) = delete;
  CallLog& operator=(const CallLog&) = delete;

  std::vector<Call> Calls() const;
  // The detail of each call of `function`, in order.
  std::vector<std::string> Details(std::string_view function) const;
  int Count(std::string_view function) const { return Details(function).size(); }
  void Clear();

  // Lets `skip` calls of `function` pass and fails the next. An empty name stands for every
  // function that can fail. Replaces an earlier order that has not been carried out.
  void FailNext(std::string_view function, int skip = 0);
  // The function that the last FailNext has made fail; empty if none has yet.
  std::string Failed() const;
};

}  // namespace stand_in::control
