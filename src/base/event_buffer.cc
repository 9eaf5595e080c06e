/*
 * Keeps the latest events in a ring and leaves the formatting to Dump, so recording only fills a
 * slot under the lock. Both record methods take that lock and let Next free the slot, advance the
 * ring and stamp the time. A process-wide buffer is created by the module initializer if a size
 * was set before, and is logged by a process state callback.
 */
#include "base/event_buffer.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "absl/flags/flag.h"
#include "absl/log/check.h"
#include "absl/log/log.h"
#include "base/cycle_timer.h"
#include "base/module_initializer.h"
#include "base/process_state.h"
#include "base/stringprintf.h"

ABSL_FLAG(bool, skip_event_buffer_dump, false, "");

namespace {

// Read only by the module initializer below, so SetGlobalEventBufferSize has to run before it.
std::atomic<int> global_event_buffer_size{0};
std::atomic<EventBuffer*> global_event_buffer{nullptr};

}  // namespace

EventBuffer::EventBuffer(int capacity)
    : capacity_(capacity), mutex_(std::make_unique<absl::Mutex>()), entries_(capacity) {
  CHECK_GE(capacity, 1);
  absl::MutexLock lock(mutex_.get());
  for (Entry& entry : entries_) Clear(entry);
  created_ = CycleTimer::Now();
}

EventBuffer::~EventBuffer() {
  for (Entry& entry : entries_) Clear(entry);
}

// Only text from RecordText is the entry's own; a format given to Record belongs to the caller and
// must not be freed. The reset also drops `owned`, which Record relies on when it reuses the slot.
void EventBuffer::Clear(Entry& entry) {
  if (entry.owned) std::free(const_cast<char*>(entry.format));
  entry = {};
}

// Once the ring is full, next_ is the oldest entry: with a capacity of 4 it runs 0, 1, 2, 3, 0.
EventBuffer::Entry& EventBuffer::Next() {
  Entry& entry = entries_[next_];
  Clear(entry);
  next_ = (next_ + 1) % capacity_;
  entry.time = CycleTimer::Now();
  return entry;
}

void EventBuffer::Record(const char* format, int64_t a0, int64_t a1, int64_t a2, int64_t a3) {
  absl::MutexLock lock(mutex_.get());
  Entry& entry = Next();
  entry.format = format;
  entry.arguments[0] = a0;
  entry.arguments[1] = a1;
  entry.arguments[2] = a2;
  entry.arguments[3] = a3;
}

void EventBuffer::RecordText(const std::string& text) {
  absl::MutexLock lock(mutex_.get());
  Entry& entry = Next();
  entry.format = strdup(text.c_str());
  entry.owned = true;
}

void EventBuffer::Dump(std::string* out, int count, bool newest_first) const {
  absl::MutexLock lock(mutex_.get());
  CycleTimer::Init();
  StringAppendF(out, "Cycles/Sec: %lld\n",
                static_cast<long long>(CycleTimer::CyclesPerMicrosecond()) * 1000000);
  const int shown = std::min(capacity_, count);
  for (int i = 0; i < shown; ++i) {
    // The added capacity keeps the dividend from going negative. With a capacity of 4 and next_ at
    // 1, the two latest events are in slots 0 and 3 newest first, or 3 and 0 oldest first.
    const int slot = newest_first ? (next_ - 1 - i + 2 * capacity_) % capacity_
                                  : (next_ - shown + i + capacity_) % capacity_;
    const Entry& entry = entries_[slot];
    // A slot not yet filled is skipped, so fewer than `shown` events may appear.
    if (entry.time == 0 && entry.format == nullptr) continue;
    StringAppendF(out, "E %lld ", static_cast<long long>(entry.time - created_));
    if (entry.owned) {
      // Appended as it is, so a percent sign in the text is not read as a conversion.
      out->append(entry.format);
    } else {
      // The formats are the program's own, given to Record.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
      StringAppendF(out, entry.format, static_cast<long long>(entry.arguments[0]),
                    static_cast<long long>(entry.arguments[1]),
                    static_cast<long long>(entry.arguments[2]),
                    static_cast<long long>(entry.arguments[3]));
#pragma GCC diagnostic pop
    }
    out->append("\n");
  }
}

void NewGlobalEventBuffer(int capacity) {
  // Frees the old buffer, so a pointer obtained earlier from GlobalEventBuffer must not be used
  // after this.
  delete global_event_buffer.exchange(nullptr);
  LOG(INFO) << "New global event buffer: " << capacity << " entries";
  global_event_buffer = new EventBuffer(capacity);
}

EventBuffer* GlobalEventBuffer() { return global_event_buffer; }

void DumpGlobalEventBuffer(uint64_t) {
  if (absl::GetFlag(FLAGS_skip_event_buffer_dump)) return;
  const EventBuffer* buffer = global_event_buffer;
  if (buffer == nullptr) return;
  std::string dump;
  buffer->Dump(&dump, buffer->capacity(), true);
  LOG(INFO) << "Global EventBuffer:\n" << dump << "\nDone";
}

namespace base::internal {
void SetGlobalEventBufferSize(int capacity) { global_event_buffer_size = capacity; }
}  // namespace base::internal

// The callback is registered even when no buffer is made, since one may be created later; until
// then the dump returns at its null check.
VORA_REGISTER_MODULE_INITIALIZER(global_eventbuf_initialized, {
  if (const int size = global_event_buffer_size; size >= 1) NewGlobalEventBuffer(size);
  base::RegisterProcessStateCallback(DumpGlobalEventBuffer, 0);
});
