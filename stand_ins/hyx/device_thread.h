// The thread on which a device runs its kernels, one job at a time.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace hyx_stand_in {

class DeviceThread {
 public:
  DeviceThread();
  // Finishes the jobs given so far, then joins the thread.
  ~DeviceThread();
  DeviceThread(const DeviceThread&) = delete;
  DeviceThread& operator=(const DeviceThread&) = delete;

  // Runs `job` on the thread and returns its result once it has finished.
  int Run(std::function<int()> job);

 private:
  void Loop();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;  // Last, so that it starts after the rest exists.
};

}  // namespace hyx_stand_in
