#include "vora/base/thread_pool_dispatcher.h"

#include <deque>
#include <thread>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/log/check.h"
#include "absl/synchronization/mutex.h"

namespace vora {

// The state that the workers share. An empty task in the queue tells one worker to leave.
class ThreadPoolDispatcher::Pool {
 public:
  explicit Pool(const Options& options)
      : min_threads_(options.min_threads),
        idle_timeout_(options.idle_timeout),
        thread_options_(options.thread_options) {}

  void StartPermanentWorkers() {
    const absl::MutexLock lock(&mutex_);
    for (int i = 0; i < min_threads_; ++i) StartWorker(/*permanent=*/true);
  }

  void Enqueue(std::function<void()> task, int max_threads) {
    const absl::MutexLock lock(&mutex_);
    const bool none_idle = alive_ <= running_ + static_cast<int>(queue_.size());
    if (alive_ < max_threads && none_idle) StartWorker(/*permanent=*/false);
    queue_.push_back(std::move(task));
  }

  // Lets the queued tasks run and joins every worker, so that none runs our code afterwards.
  void Stop() {
    std::vector<std::thread> threads;
    {
      const absl::MutexLock lock(&mutex_);
      for (int i = 0; i < alive_; ++i) queue_.emplace_back();
      mutex_.Await(absl::Condition(
          +[](int* alive) { return *alive == 0; }, &alive_));
      threads.swap(threads_);
    }
    for (std::thread& thread : threads) thread.join();
  }

 private:
  void StartWorker(bool permanent) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    JoinLeftWorkers();
    ++alive_;
    threads_.push_back(
        StartCrossPlatformThread(thread_options_, [this, permanent] { RunWorker(permanent); }));
  }

  // Workers that left have ended, or are about to: all they still do is return.
  void JoinLeftWorkers() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    for (const std::thread::id id : left_) {
      for (auto thread = threads_.begin(); thread != threads_.end(); ++thread) {
        if (thread->get_id() != id) continue;
        thread->join();
        threads_.erase(thread);
        break;
      }
    }
    left_.clear();
  }

  void RunWorker(bool permanent) {
    const absl::MutexLock lock(&mutex_);
    for (std::function<void()> task = NextTask(permanent); task; task = NextTask(permanent)) {
      ++running_;
      mutex_.Unlock();
      task();
      task = nullptr;  // Its captures are released outside the lock as well.
      mutex_.Lock();
      --running_;
    }
    --alive_;
    left_.push_back(std::this_thread::get_id());
  }

  // Empty when the worker is to leave.
  std::function<void()> NextTask(bool permanent) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    const absl::Condition has_work(
        +[](std::deque<std::function<void()>>* queue) { return !queue->empty(); }, &queue_);
    if (permanent) {
      mutex_.Await(has_work);
    } else {
      while (!mutex_.AwaitWithTimeout(has_work, idle_timeout_)) {
        if (alive_ > min_threads_) return nullptr;
      }
    }
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    return task;
  }

  const int min_threads_;
  const absl::Duration idle_timeout_;
  const CrossPlatformThreadOptions thread_options_;

  absl::Mutex mutex_;
  int alive_ ABSL_GUARDED_BY(mutex_) = 0;
  int running_ ABSL_GUARDED_BY(mutex_) = 0;
  std::deque<std::function<void()>> queue_ ABSL_GUARDED_BY(mutex_);
  std::vector<std::thread> threads_ ABSL_GUARDED_BY(mutex_);
  std::vector<std::thread::id> left_ ABSL_GUARDED_BY(mutex_);
};

ThreadPoolDispatcher::ThreadPoolDispatcher(const Options& options)
    : options_(options), pool_(std::make_unique<Pool>(options)) {
  CHECK_GE(options_.min_threads, 0);
  CHECK_GE(options_.max_threads, 0);
  CHECK_LE(options_.min_threads, options_.max_threads);
  pool_->StartPermanentWorkers();
}

ThreadPoolDispatcher::~ThreadPoolDispatcher() { pool_->Stop(); }

void ThreadPoolDispatcher::Dispatch(std::function<void()> task) {
  CHECK(task) << "empty functions are unsupported";
  if (options_.max_threads == 0) {
    task();
    return;
  }
  pool_->Enqueue(std::move(task), options_.max_threads);
}

std::shared_ptr<absl::Notification> ThreadPoolDispatcher::DispatchAndNotify(
    std::function<void()> task) {
  CHECK(task) << "empty functions are unsupported";
  auto done = std::make_shared<absl::Notification>();
  Dispatch([task = std::move(task), done] {
    task();
    done->Notify();
  });
  return done;
}

}  // namespace vora
