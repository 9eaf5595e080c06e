// The operating-system threads on which fibers run when no scheduling domain is switched on: one
// per running fiber, kept idle afterwards for reuse, by stack-size class, and ended by a reaper
// once idle too long. The pool lives until the process ends.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <utility>

#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "thread/fiber/channel.h"
#include "thread/fiber/combining_lock.h"
#include "thread/fiber/stack_class.h"
#include "thread/thread.h"

namespace thread {

class FiberThreadPool;

// A pool thread, linked into its class's idle or active list.
class CommonFiberThread : public Thread {
 public:
  using Thread::Thread;
  virtual void Stop() = 0;

  CommonFiberThread* next = nullptr;
  CommonFiberThread* prev = nullptr;
};

class CommonFiberNoncooperativeThread final : public CommonFiberThread {
 public:
  CommonFiberNoncooperativeThread(const ThreadOptions& options, absl::string_view name_prefix,
                                  FiberThreadPool* pool);
  ~CommonFiberNoncooperativeThread() override;

  // Returns once the thread has taken `work`.
  void Post(const std::function<void()>& work);
  void Stop() override;

  int stack_class() const { return stack_class_; }
  absl::Time idle_deadline;

 protected:
  void Run() override;

 private:
  FiberThreadPool* pool_;
  int stack_class_;
  Channel<std::function<void()>> work_{0};
  Channel<bool> stop_{0};
};

class FiberThreadPool {
 public:
  struct Settings {
    int min_idle_threads = 5;
    absl::Duration idle_timeout = absl::Seconds(60);
    absl::Duration reaper_period = absl::Seconds(5);
    absl::Duration reaper_idle_pause = absl::Seconds(30);
    absl::Duration reaper_pass_pause = absl::Seconds(1);
  };

  FiberThreadPool(std::string name, Settings settings);
  explicit FiberThreadPool(std::string name) : FiberThreadPool(std::move(name), Settings()) {}

  // The process's pool, "default-preemptive-thread-pool".
  static FiberThreadPool* Default();

  // Runs `work` on an idle thread of `stack_class`, or on a new one.
  void RunOnThread(int stack_class, const std::function<void()>& work);

  CommonFiberNoncooperativeThread* TakeIdleThread(int stack_class);
  void AddActiveThread(CommonFiberNoncooperativeThread* thread);
  void MarkIdle(CommonFiberNoncooperativeThread* thread);
  void RemoveThread(CommonFiberNoncooperativeThread* thread);
  void MaybeStartReaper();

  int idle_count(int stack_class);
  int active_count(int stack_class);
  bool reaper_running() const { return reaper_running_.load(std::memory_order_acquire); }
  const Settings& settings() const { return settings_; }

 private:
  struct List {
    int32_t num_active = 0;
    int32_t num_idle = 0;
    CommonFiberNoncooperativeThread* idle = nullptr;  // Front: most recently idle.
    CommonFiberNoncooperativeThread* active = nullptr;
  };

  void MoveThread(CommonFiberNoncooperativeThread* thread, bool to_active);
  void ReaperLoop();
  // One pass; true when some class had more idle threads than its limit.
  bool ReaperPass(absl::Duration* pause);

  std::atomic<bool> reaper_running_{false};
  List lists_[internal::kStackClasses];
  internal::CombiningLock lock_;
  std::atomic<uint32_t> total_active_{0};
  std::atomic<uint32_t> total_idle_{0};
  std::string name_;
  Settings settings_;
  absl::Mutex reaper_mu_;
  absl::CondVar reaper_cv_;
};

}  // namespace thread
