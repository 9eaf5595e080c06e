#include "stand_ins/hyx/device_thread.h"

#include <utility>

namespace hyx_stand_in {

DeviceThread::DeviceThread() : thread_(&DeviceThread::Loop, this) {}

DeviceThread::~DeviceThread() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

int DeviceThread::Run(std::function<int()> job) {
  int result = 0;
  bool done = false;
  std::unique_lock<std::mutex> lock(mutex_);
  jobs_.push_back([&] {
    const int job_result = job();
    const std::lock_guard<std::mutex> done_lock(mutex_);
    result = job_result;
    done = true;
  });
  changed_.notify_all();
  changed_.wait(lock, [&] { return done; });
  return result;
}

void DeviceThread::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) return;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    changed_.notify_all();
    lock.lock();
  }
}

}  // namespace hyx_stand_in
