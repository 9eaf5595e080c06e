// Parallel loops of image processing over a context's task system.
#pragma once

#include <algorithm>
#include <cmath>

#include "absl/synchronization/mutex.h"
#include "nda/array.h"
#include "vora/base/task_system.h"

namespace vora {

// Calls task(index) once for each thread of the context's task system, index 0 up, and returns
// when every call has returned; without a task system, once on the calling thread. The group asks
// for tasks_per_thread times as many tasks at once as there are threads, and at least one. The
// calls may run on several threads at once.
template <typename Task>
void ParallelFor(const Context& context, const Task& task) {
  class ForTaskGroup final : public TaskGroup {
   public:
    ForTaskGroup(int tasks, int hint, const Task& task) : tasks_(tasks), hint_(hint), task_(task) {}

    int NumTasks() const override { return tasks_; }
    int ParallelismHint() const override { return hint_; }
    const char* Name() const override { return "ParallelFor"; }
    void RunTask(int index) override { task_(index); }

   private:
    const int tasks_;
    const int hint_;
    const Task& task_;
  };

  if (context.task_system == nullptr) {
    UnthreadedTaskSystem local;
    ForTaskGroup group(1, 1, task);
    local.RunTasks(group);
    return;
  }
  const int threads = context.task_system->NumThreads();
  const int hint = std::max(
      1, static_cast<int>(std::ceil(context.tasks_per_thread * static_cast<float>(threads))));
  ForTaskGroup group(threads, hint, task);
  context.task_system->RunTasks(group);
}

// Cuts [0, end) into chunks of `chunk` indices from 0 up, the last one shorter when `chunk` does
// not divide `end`, and calls body(first, count) once for each, on the tasks of ParallelFor. Each
// task takes the next chunk when it is done with its last, so which thread runs which chunk varies
// from run to run. `chunk` must be positive.
template <typename Body>
void ParallelForEach(const Context& context, nda::index_t end, nda::index_t chunk,
                     const Body& body) {
  absl::Mutex mutex;
  nda::index_t next = 0;  // Guarded by mutex.
  ParallelFor(context, [&](int /*index*/) {
    while (true) {
      nda::index_t first, count;
      {
        const absl::MutexLock lock(&mutex);
        if (next >= end) return;
        first = next;
        count = std::min(chunk, end - first);
        next = first + count;
      }
      body(first, count);
    }
  });
}

}  // namespace vora
