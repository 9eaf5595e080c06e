#include "stand_ins/tarpon/runtime/event_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace stand_in::tarpon {

int NewFenceFd() { return eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE); }

void SignalFenceFd(int fd) {
  const uint64_t one = 1;
  if (write(fd, &one, sizeof(one)) != sizeof(one)) std::abort();
}

bool FenceFdSignalled(int fd) {
  pollfd watched = {fd, POLLIN, 0};
  return poll(&watched, 1, 0) == 1 && (watched.revents & POLLIN) != 0;
}

namespace {
// Reads the signal, so that whatever the signaller did before it happens before the callback, and
// leaves the fence signalled. One is added before one is taken, so that the runtime's own fences,
// which count as semaphores, never read as unsignalled to their other holders; a caller's plain
// eventfd gives its whole count to the read and gets the rest back.
void Observe(int fd) {
  const uint64_t one = 1;
  if (write(fd, &one, sizeof(one)) != sizeof(one)) return;
  uint64_t taken = 0;
  if (read(fd, &taken, sizeof(taken)) == sizeof(taken) && taken > 1) {
    const uint64_t rest = taken - 1;
    (void)!write(fd, &rest, sizeof(rest));
  }
}
}  // namespace

EventLoop::~EventLoop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // Every watch ends with one call, which the thread makes before it stops.
  if (thread_.joinable()) {
    Wake();
    thread_.join();
    close(wake_fd_);
  }
}

void EventLoop::End(Entry& entry, int32_t state) {
  entry.callback(state);
  if (entry.closer == Closer::kLoop) close(entry.fd);
}

uint64_t EventLoop::Watch(int fd, Callback callback, Closer closer) {
  uint64_t id;
  {
    const std::lock_guard lock(mutex_);
    id = next_id_++;
    watches_.emplace(id, Entry{fd, std::move(callback), closer});
    if (!thread_.joinable()) {
      // A plain counter: one read takes every wake-up.
      wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      if (wake_fd_ < 0) std::abort();
      thread_ = std::thread([this] { Run(); });
    }
  }
  Wake();
  return id;
}

bool EventLoop::Cancel(uint64_t id) {
  {
    const std::lock_guard lock(mutex_);
    const auto found = watches_.find(id);
    if (found == watches_.end()) return false;
    cancelled_.push_back(std::move(found->second));
    watches_.erase(found);
  }
  Wake();
  return true;
}

void EventLoop::Wake() {
  const uint64_t one = 1;
  if (write(wake_fd_, &one, sizeof(one)) != sizeof(one)) std::abort();
}

void EventLoop::Run() {
  std::vector<pollfd> polled;
  std::vector<uint64_t> ids;
  for (;;) {
    polled.assign(1, pollfd{wake_fd_, POLLIN, 0});
    ids.assign(1, 0);
    std::vector<Entry> ended;
    bool stopping = false;
    {
      const std::lock_guard lock(mutex_);
      ended.swap(cancelled_);
      stopping = stopping_;
      for (auto& [id, entry] : watches_) {
        if (stopping) {
          ended.push_back(std::move(entry));
        } else {
          polled.push_back({entry.fd, POLLIN, 0});
          ids.push_back(id);
        }
      }
      if (stopping) watches_.clear();
    }
    for (Entry& entry : ended) End(entry, -ECANCELED);
    if (stopping) return;
    if (poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      std::abort();
    }
    if (polled[0].revents != 0) {
      uint64_t count;
      (void)!read(wake_fd_, &count, sizeof(count));
    }
    for (size_t i = 1; i < polled.size(); ++i) {
      const short events = polled[i].revents;
      if (events == 0) continue;
      Entry entry;
      {
        const std::lock_guard lock(mutex_);
        const auto found = watches_.find(ids[i]);
        if (found == watches_.end()) continue;  // Cancelled meanwhile.
        entry = std::move(found->second);
        watches_.erase(found);
      }
      if ((events & POLLIN) != 0) Observe(entry.fd);
      const int32_t state = (events & POLLIN) != 0 ? 1 : (events & POLLNVAL) != 0 ? -EBADF : -EIO;
      End(entry, state);
    }
  }
}

}  // namespace stand_in::tarpon
