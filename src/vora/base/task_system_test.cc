#include "vora/base/task_system.h"

#include <vector>

#include "gmock/gmock.h"
#include "stand_ins/android/trace_capture.h"

namespace vora {
namespace {

using ::stand_in::control::TraceCapture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class RecordingGroup : public TaskGroup {
 public:
  explicit RecordingGroup(int count) : count_(count) {}

  int NumTasks() const override { return count_; }
  int ParallelismHint() const override { return 1; }
  const char* Name() const override { return "Recording"; }
  void RunTask(int index) override {
    ran_.push_back(index);
    depths_.push_back(TraceCapture::Depth());
  }

  const std::vector<int>& ran() const { return ran_; }
  const std::vector<int>& depths() const { return depths_; }

 private:
  int count_;
  std::vector<int> ran_;
  std::vector<int> depths_;
};

TEST(UnthreadedTaskSystemTest, RunsTasksInOrderInsideOneTraceSection) {
  const TraceCapture trace;
  RecordingGroup group(3);
  GetUnthreadedTaskSystem()->RunTasks(group);

  EXPECT_THAT(group.ran(), ElementsAre(0, 1, 2));
  EXPECT_THAT(group.depths(), ElementsAre(1, 1, 1));
  EXPECT_THAT(trace.Sections(), ElementsAre("UnthreadedTaskSystem::RunTasks"));
  EXPECT_EQ(TraceCapture::Depth(), 0);
}

TEST(UnthreadedTaskSystemTest, AnEmptyGroupRunsNothing) {
  RecordingGroup group(0);
  GetUnthreadedTaskSystem()->RunTasks(group);
  EXPECT_THAT(group.ran(), IsEmpty());
}

TEST(UnthreadedTaskSystemTest, IsOneProcessWideSystemOfOneThread) {
  EXPECT_EQ(GetUnthreadedTaskSystem(), GetUnthreadedTaskSystem());
  EXPECT_EQ(GetUnthreadedTaskSystem()->NumThreads(), 1);
  const Context context(GetUnthreadedTaskSystem());
  EXPECT_EQ(context.task_system, GetUnthreadedTaskSystem());
  EXPECT_EQ(context.tasks_per_thread, 1.0f);
}

}  // namespace
}  // namespace vora
