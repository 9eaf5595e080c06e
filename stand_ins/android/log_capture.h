#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace stand_in::control {

struct LogLine {
  int priority;
  std::string tag;
  std::string text;
};

// Records what any thread writes to the Android log while it lives. Nothing is kept otherwise.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> Lines() const;
  // The number of lines that contain `text`.
  int Count(std::string_view text) const;
  bool Contains(std::string_view text) const { return Count(text) > 0; }
  // For a signal handler, which must neither lock nor allocate: the lines so far, read as they are.
  const std::vector<LogLine>& LinesWithoutCopying() const { return lines_; }

 private:
  std::vector<LogLine> lines_;
};

}  // namespace stand_in::control
