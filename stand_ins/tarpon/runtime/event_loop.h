// A thread that waits on sync fences (eventfds) and calls back when one has signalled. Event
// managers deliver fence notices on it, and devices hold fenced requests on it until their
// dependencies have signalled, so that a waiting request never holds up the worker.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace stand_in::tarpon {

class EventLoop {
 public:
  // `state` is 1 when the descriptor became readable, else a negative error number.
  using Callback = std::function<void(int32_t state)>;

  // Who closes a descriptor once its watch has ended.
  enum class Closer { kLoop, kCallback };

  // The thread and its descriptor start with the first watch.
  EventLoop() = default;
  // Ends the watches that have not fired, with -ECANCELED on the loop's thread, then stops it.
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Takes over `fd` and calls `callback` once, on the loop's thread, when it is readable; then
  // `closer` closes it. Returns an id for Cancel.
  uint64_t Watch(int fd, Callback callback, Closer closer = Closer::kLoop);
  // Ends a watch that has not fired: its callback runs soon, on the loop's thread, with
  // -ECANCELED. False when there is none.
  bool Cancel(uint64_t id);

 private:
  struct Entry {
    int fd = -1;
    Callback callback;
    Closer closer = Closer::kLoop;
  };
  static void End(Entry& entry, int32_t state);
  void Run();
  void Wake();

  std::mutex mutex_;
  std::map<uint64_t, Entry> watches_;
  // Cancelled watches whose callbacks the thread has still to run.
  std::vector<Entry> cancelled_;
  uint64_t next_id_ = 1;
  bool stopping_ = false;
  int wake_fd_ = -1;
  std::thread thread_;
};

// A sync fence over an eventfd: signalled once its counter is non-zero, and it stays so. The
// runtime makes its own as semaphores, so that a watch can observe one without clearing it.
int NewFenceFd();
void SignalFenceFd(int fd);
bool FenceFdSignalled(int fd);

}  // namespace stand_in::tarpon
