// The hand-off protocol on one thread, with a scheduler and a domain that record what they are
// asked. The hooks into Abseil are exercised by scheduling_test.
#include "base/scheduling/scheduler.h"

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "base/scheduling/domain.h"
#include "base/scheduling/downcalls.h"
#include "base/scheduling/thread_state.h"
#include "gmock/gmock.h"

namespace base::scheduling {
namespace {

using ::testing::ElementsAre;

std::vector<std::string> calls;

// Runs nothing and only logs what it is asked. Block and Switch report a wake-up at once, so the
// single test thread does not get stuck in them.
class RecordingDomain final : public Domain {
 public:
  explicit RecordingDomain(int slots) : Domain("recording", slots) {}
  Schedulable* CreateTask(Scheduler* scheduler, void (*)(void*), void*) override {
    return scheduler->NewSchedulable(Schedulable::kTask);
  }
  void Run(Schedulable*) override { calls.push_back("run"); }
  bool Block(Schedulable*, absl::Time) override {
    calls.push_back("block");
    return true;
  }
  bool Switch(Schedulable*, Schedulable*, absl::Time) override {
    calls.push_back("switch");
    return true;
  }
  bool Adopt(Schedulable*, Schedulable*, void (**)(void*), void**) override { return false; }
};

// First in, first out, with all its slots given out in turn.
class RecordingScheduler final : public Scheduler {
 public:
  explicit RecordingScheduler(Domain* domain) : Scheduler(domain) {
    for (int i = 0; i < num_slots(); ++i) free_.push_back(AllocateSchedulable(this));
  }
  // Frees only the slots that are back in free_, so a test has to finish its tasks before the
  // scheduler goes.
  ~RecordingScheduler() override {
    for (Schedulable* slot : free_) ReturnSchedulable(slot);
  }

  Schedulable* Enqueue(Schedulable* record) override {
    calls.push_back("enqueue");
    // The exchange clears the field before the call, so the other task is woken once. The call
    // sits inside this scheduler's own section and so opens a nested one.
    if (wake_on_enqueue != nullptr) MarkRunnable(std::exchange(wake_on_enqueue, nullptr));
    if (defer_on_enqueue) RunOrDefer([](void*) { calls.push_back("deferred"); }, nullptr);
    queue_.push_back(record);
    if (free_.empty()) return nullptr;
    Schedulable* slot = free_.back();
    free_.pop_back();
    return slot;
  }
  Schedulable* PickNext(Schedulable* node, Schedulable* previous, bool still) override {
    calls.push_back(still ? "pick still" : "pick");
    // The previous holder goes to the back; if nobody else waits, it is picked again right away.
    if (previous != nullptr && still) queue_.push_back(previous);
    if (queue_.empty()) {
      free_.push_back(node);
      return nullptr;
    }
    Schedulable* next = queue_.front();
    queue_.pop_front();
    return next;
  }
  bool Release(Schedulable*, Schedulable*, bool) override { return false; }

  bool defer_on_enqueue = false;
  Schedulable* wake_on_enqueue = nullptr;  // Of another scheduler.

 private:
  std::deque<Schedulable*> queue_;
  std::vector<Schedulable*> free_;
};

class SchedulerTest : public testing::Test {
 protected:
  SchedulerTest() : domain_(1), scheduler_(new RecordingScheduler(&domain_)) {
    task_ = domain_.CreateTask(scheduler_, nullptr, nullptr);
    // The log is global, so entries left by an earlier test are dropped here.
    calls.clear();
  }
  ~SchedulerTest() override {
    // The scheduler has two references here, its own and the task's. Returning the task leaves one
    // and Shutdown drops that, which deletes the scheduler while domain_ still exists.
    Scheduler::ReturnSchedulable(task_);
    scheduler_->Shutdown(nullptr);
  }

  RecordingDomain domain_;
  RecordingScheduler* scheduler_;
  Schedulable* task_;
};

TEST_F(SchedulerTest, ARecordMadeRunnableTwiceIsEnqueuedOnceAndStaysRunnable) {
  EXPECT_EQ(MarkRunnable(task_), task_);  // The free slot picks it at once.
  EXPECT_EQ(MarkRunnable(task_), nullptr);
  EXPECT_THAT(calls, ElementsAre("enqueue", "pick"));
  // Giving the slot up with a wake-up pending keeps it running.
  SetCurrentSchedulable(task_);
  // PickNext finds nobody else queued and returns the same task, so neither block nor switch is
  // logged.
  EXPECT_TRUE(Reschedule(false, absl::InfiniteFuture()));
  SetCurrentSchedulable(nullptr);
  EXPECT_THAT(calls, ElementsAre("enqueue", "pick", "pick still"));
  EXPECT_EQ(FinishAndPickNext(task_), nullptr);
}

TEST_F(SchedulerTest, AWakeUpDuringABlockingRegionEndsItWithoutBlocking) {
  ASSERT_EQ(MarkRunnable(task_), task_);
  SetCurrentSchedulable(task_);
  // Opening the region gives the slot away: the queue is empty, so the second pick puts the slot
  // back in free_. Closing it enqueues the task again and the free slot picks it, which makes the
  // last two entries.
  domain_.DomainStartPBR(task_);
  Wake(task_);  // Only counted: the region is still open.
  domain_.DomainEndPBR(task_);
  SetCurrentSchedulable(nullptr);
  EXPECT_THAT(calls, ElementsAre("enqueue", "pick", "pick", "enqueue", "pick"));
  EXPECT_FALSE(ReschedulingDisabled());
  EXPECT_EQ(FinishAndPickNext(task_), nullptr);
}

TEST_F(SchedulerTest, ActionsDeferredInASectionRunWhenItEnds) {
  scheduler_->defer_on_enqueue = true;
  EXPECT_EQ(MarkRunnable(task_), task_);
  // Enqueue asks for the action before the pick happens, yet it is logged after it, because the
  // section lasts until the pick is done.
  EXPECT_THAT(calls, ElementsAre("enqueue", "pick", "deferred"));
  calls.clear();
  RunOrDefer([](void*) { calls.push_back("now"); }, nullptr);
  EXPECT_THAT(calls, ElementsAre("now"));
  EXPECT_EQ(FinishAndPickNext(task_), nullptr);
}

TEST_F(SchedulerTest, ASectionOpenedInsideAnotherDefersToTheOuterOne) {
  RecordingDomain other_domain(1);
  auto* other = new RecordingScheduler(&other_domain);
  Schedulable* other_task = other_domain.CreateTask(other, nullptr, nullptr);
  calls.clear();
  scheduler_->wake_on_enqueue = other_task;
  scheduler_->defer_on_enqueue = true;
  EXPECT_EQ(MarkRunnable(task_), task_);
  // The first enqueue is the outer task's; the enqueue and pick after it belong to the other task.
  // The action is requested only after that inner section has closed, so its place after the outer
  // pick shows that the inner end left the outer section open.
  EXPECT_THAT(calls, ElementsAre("enqueue", "enqueue", "pick", "pick", "deferred"));
  EXPECT_EQ(FinishAndPickNext(task_), nullptr);
  EXPECT_EQ(FinishAndPickNext(other_task), nullptr);
  Scheduler::ReturnSchedulable(other_task);
  other->Shutdown(nullptr);
}

TEST_F(SchedulerTest, AHandOffPointMustBeArmed) { EXPECT_FALSE(TryDirectHandoff(task_)); }

TEST(SchedulerDeathTest, BrokenInvariantsAreFatal) {
  RecordingDomain domain(1);
  auto* root = new RecordingScheduler(&domain);
  // Each death statement runs in a child process, so the domain and root here stay intact for the
  // next checks.
  EXPECT_DEATH(RecordingScheduler second(&domain), "domain already has a root scheduler");
  EXPECT_DEATH(
      {
        struct Child final : Scheduler {
          Child(Scheduler* parent) : Scheduler(parent, 2) {}
          Schedulable* Enqueue(Schedulable*) override { return nullptr; }
          Schedulable* PickNext(Schedulable*, Schedulable*, bool) override { return nullptr; }
          bool Release(Schedulable*, Schedulable*, bool) override { return false; }
        } child(root);
      },
      "parent->num_slots\\(\\) >= num_slots_");
  Schedulable* task = domain.CreateTask(root, nullptr, nullptr);
  EXPECT_DEATH(DomainObservedWakeup(task), "unmatched DomainObservedWakeup\\(\\)");
  Scheduler::ReturnSchedulable(task);
  root->Shutdown(nullptr);
}

}  // namespace
}  // namespace base::scheduling
