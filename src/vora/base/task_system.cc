#include "vora/base/task_system.h"

#include "absl/base/no_destructor.h"
#include "vora/base/trace_section.h"

namespace vora {

void UnthreadedTaskSystem::RunTasks(TaskGroup& group) {
  const ScopedTraceSection trace("UnthreadedTaskSystem::RunTasks");
  const int count = group.NumTasks();
  for (int index = 0; index < count; ++index) group.RunTask(index);
}

UnthreadedTaskSystem* GetUnthreadedTaskSystem() {
  static absl::NoDestructor<UnthreadedTaskSystem> task_system;
  return task_system.get();
}

}  // namespace vora
