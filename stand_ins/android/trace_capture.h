#pragma once

#include <string>
#include <vector>

namespace stand_in::control {

// Records the trace sections that any thread opens while it lives.
class TraceCapture {
 public:
  TraceCapture();
  ~TraceCapture();
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  // In order of opening, each behind those that its thread had open: "Outer", "Outer > Inner".
  std::vector<std::string> Sections() const;

  // The number of sections that the calling thread has open.
  static int Depth();

 private:
  std::vector<std::string> sections_;
};

}  // namespace stand_in::control
