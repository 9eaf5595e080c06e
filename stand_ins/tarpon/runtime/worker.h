// The thread that runs a device's requests, one at a time, in submission order.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

struct TarponApi2_Request;

namespace stand_in::tarpon {

class Worker {
 public:
  Worker();
  // Runs what was submitted, then stops.
  ~Worker();

  void Submit(TarponApi2_Request* request);

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<TarponApi2_Request*> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace stand_in::tarpon
