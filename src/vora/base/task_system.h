// The interface of parallel loops, and the context that tells processing code which task system
// to use.
#pragma once

namespace vora {

// A batch of independent tasks. A task system calls RunTask once for every index below NumTasks,
// possibly from several threads at once, and returns only when all have finished.
class TaskGroup {
 public:
  virtual ~TaskGroup() = default;

  virtual int NumTasks() const = 0;
  // How many of the tasks the group would like to see running at once. Advisory only.
  virtual int ParallelismHint() const = 0;
  // Names the group in traces. A string literal: it must outlive the group.
  virtual const char* Name() const = 0;
  // 0 <= index < NumTasks().
  virtual void RunTask(int index) = 0;
};

class TaskSystem {
 public:
  virtual ~TaskSystem() = default;

  // Runs every task of `group` and returns when the last has finished.
  virtual void RunTasks(TaskGroup& group) = 0;
  // The number of threads that run tasks, at least 1.
  virtual int NumThreads() const = 0;
};

// Runs the tasks inline, in index order, on the calling thread. Stateless, so thread-safe.
class UnthreadedTaskSystem final : public TaskSystem {
 public:
  void RunTasks(TaskGroup& group) override;
  int NumThreads() const override { return 1; }
};

// The process-wide unthreaded task system, never destroyed. Safe from any thread.
UnthreadedTaskSystem* GetUnthreadedTaskSystem();

// What processing code needs to know of its surroundings. Passed by const reference; it does not
// own the task system, which must outlive every call that it is passed to.
struct Context {
  explicit Context(TaskSystem* task_system) : task_system(task_system) {}

  TaskSystem* task_system;  // Null means that there is none: run serially.
  // Parallel loops aim at this many tasks for each thread of the task system.
  float tasks_per_thread = 1.0f;
};

}  // namespace vora
