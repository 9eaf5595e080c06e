// A fixed ring of time-stamped, printf-style events, for post-mortem reading. Thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/flags/declare.h"
#include "absl/synchronization/mutex.h"

ABSL_DECLARE_FLAG(bool, skip_event_buffer_dump);

class EventBuffer {
 public:
  // `capacity` entries, at least 1.
  explicit EventBuffer(int capacity);
  ~EventBuffer();
  EventBuffer(const EventBuffer&) = delete;
  EventBuffer& operator=(const EventBuffer&) = delete;

  // Fills the next entry, which overwrites the oldest when the ring is full. `format`, which must
  // outlive the buffer, takes the four arguments as long long.
  void Record(const char* format, int64_t a0 = 0, int64_t a1 = 0, int64_t a2 = 0, int64_t a3 = 0);
  // The same with text of its own.
  void RecordText(const std::string& text);

  // Appends the calibration line and at most `count` events, each "E" with its cycles since the
  // buffer was made and its text.
  void Dump(std::string* out, int count, bool newest_first) const;

  int capacity() const { return capacity_; }

 private:
  struct Entry {
    int64_t time;
    const char* format;
    bool owned;
    int64_t arguments[4];
  };
  static void Clear(Entry& entry);
  Entry& Next() ABSL_EXCLUSIVE_LOCKS_REQUIRED(*mutex_);

  const int capacity_;
  int next_ = 0;
  const std::unique_ptr<absl::Mutex> mutex_;
  int64_t created_;
  std::vector<Entry> entries_;
};

// Replaces the process's event buffer with a new one of `capacity` entries.
void NewGlobalEventBuffer(int capacity);
// Null until NewGlobalEventBuffer.
EventBuffer* GlobalEventBuffer();
// Logs the global buffer, newest event first, unless skip_event_buffer_dump is set. A process
// state callback; its argument is unused.
void DumpGlobalEventBuffer(uint64_t unused = 0);

namespace base::internal {
// The capacity that start-up gives the global buffer; 0 makes none.
void SetGlobalEventBufferSize(int capacity);
}  // namespace base::internal
