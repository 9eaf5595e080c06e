/*
 * Checks the default policy's decisions on hand-made snapshots, with the time and the CPU count
 * supplied by the test so that the machine does not matter. A policy remembers windows, rates and
 * its largest thread count between calls, so the order and times of the calls are part of a test's
 * input. The last test instead passes fixed decisions through TMDecide to see how it bounds the
 * delay and which combination it rejects.
 */
#include "thread/thread_manager_policy.h"

#include <string>

#include "gmock/gmock.h"
#include "thread/thread_manager_internal.h"

namespace thread {
namespace {

int32_t OneCpu() { return 1; }
int32_t EightCpus() { return 8; }

struct Decision {
  std::string reason;
  ThreadManagerAction action;
};

Decision Decide(ThreadManagerPolicyDefault& policy, const ShardStats& stats) {
  ThreadManagerAction action;
  policy.Decide(stats, &action);
  return {policy.last_reason(), action};
}

// The fields left at zero matter: with no idle workers and none being created, a zero rate counts
// as a stall. The default of 40 creations gives each delay rule its own result: 40 >> 4 is 2, 40
// >> 3 is 5 and 40 << 4 is 640.
ShardStats Stats(int64_t now_ms, int64_t completed, int32_t threads, int32_t pending,
                 int32_t running, int32_t created_since_last_kill = 40) {
  ShardStats s;
  s.num_shards = 1;
  s.now_ms = now_ms;
  s.completed = completed;
  s.threads = threads;
  s.pending = pending;
  s.running = running;
  s.created_since_last_kill = created_since_last_kill;
  return s;
}

TEST(ThreadManagerPolicyTest, GrowsFastUpToTwiceTheShardsShareOfTheCpus) {
  ThreadManagerPolicyDefault policy(&EightCpus);
  ShardStats s = Stats(1000, 0, 0, 3, 0);
  s.num_shards = 2;
  Decision d = Decide(policy, s);
  EXPECT_EQ(d.reason, "fast thread creation");
  EXPECT_EQ(d.action.desired_threads, 1);
  EXPECT_EQ(d.action.delay_ms, 1);
  EXPECT_FALSE(d.action.create);
  s.threads = 7;
  EXPECT_EQ(Decide(policy, s).reason, "fast thread creation");
  s.threads = 8;  // (2 + 16 - 1) / 2 = 8.
  EXPECT_NE(Decide(policy, s).reason, "fast thread creation");

  ThreadManagerPolicyDefault single(&OneCpu);
  // One shard on one CPU has a limit of (1 + 2 - 1) / 1 = 2 threads.
  EXPECT_EQ(Decide(single, Stats(1000, 0, 1, 3, 1)).reason, "fast thread creation");
  EXPECT_NE(Decide(single, Stats(1001, 0, 2, 3, 2)).reason, "fast thread creation");
}

TEST(ThreadManagerPolicyTest, FastLimitFollowsTheLargestThreadCount) {
  ThreadManagerPolicyDefault policy(&OneCpu);
  Decide(policy, Stats(1000, 0, 12, 3, 12));
  // Seven eighths of 16, rounded up, is 14: 13 threads still grow fast, 14 do not.
  Decide(policy, Stats(1001, 0, 16, 3, 16));
  // The peak of 16 is remembered after the count drops, so the limit does not shrink with it.
  EXPECT_EQ(Decide(policy, Stats(1002, 0, 13, 3, 13)).reason, "fast thread creation");
  EXPECT_NE(Decide(policy, Stats(1003, 0, 14, 3, 14)).reason, "fast thread creation");
}

TEST(ThreadManagerPolicyTest, NothingWaitingKeepsTheCount) {
  ThreadManagerPolicyDefault policy(&OneCpu);
  ShardStats s = Stats(1000, 0, 5, 0, 0);
  s.being_created = 2;
  s.exit_tokens = 1;
  const Decision d = Decide(policy, s);
  EXPECT_EQ(d.reason, "nothing waiting; no new threads");
  // 5 threads plus 2 being created, less 1 exit token.
  EXPECT_EQ(d.action.desired_threads, 6);
  EXPECT_EQ(d.action.delay_ms, 200);
}

TEST(ThreadManagerPolicyTest, FollowsTheCompletionRate) {
  ThreadManagerPolicyDefault policy(&OneCpu);
  EXPECT_EQ(Decide(policy, Stats(1000, 0, 10, 5, 5)).reason, "potential deadlock---no action yet");
  // 100 tasks in the 1100 ms since time 0 give a rate of 90909, against a previous rate and thread
  // count that are both still 0.
  Decision d = Decide(policy, Stats(1100, 100, 11, 5, 5));
  EXPECT_EQ(d.reason, "adding threads increases rate");
  EXPECT_EQ(d.action.desired_threads, 12);
  EXPECT_EQ(d.action.delay_ms, 40 >> 4);
  EXPECT_EQ(Decide(policy, Stats(1200, 300, 11, 5, 5)).reason, "adding threads increases rate");
  // 201 tasks in the 8900 ms since 1100 give 22584, below the previous 90909, with 10 threads
  // against that window's 11.
  d = Decide(policy, Stats(10000, 301, 10, 5, 5));
  EXPECT_EQ(d.reason, "removing threads decreases rate");
  EXPECT_EQ(d.action.delay_ms, 40 << 4);
}

TEST(ThreadManagerPolicyTest, CreatesThreadsWhenNothingProgresses) {
  ThreadManagerPolicyDefault all_blocked(&OneCpu);
  Decision d = Decide(all_blocked, Stats(5000, 0, 4, 3, 0));
  EXPECT_EQ(d.reason, "likely deadlock---create thread");
  EXPECT_EQ(d.action.desired_threads, 5);
  EXPECT_EQ(d.action.delay_ms, 40 >> 4);

  ThreadManagerPolicyDefault some_running(&OneCpu);
  EXPECT_EQ(Decide(some_running, Stats(5000, 0, 4, 3, 2)).reason,
            "potential deadlock---no action yet");
  // Exactly 2000 ms after the stall began is not enough, because the comparison is strict.
  EXPECT_EQ(Decide(some_running, Stats(7000, 0, 4, 3, 2)).reason,
            "potential deadlock---no action yet");
  d = Decide(some_running, Stats(7001, 0, 4, 3, 2));
  EXPECT_EQ(d.reason, "potential deadlock---create thread");
  EXPECT_EQ(d.action.delay_ms, 40 >> 3);
}

class Fixed : public ThreadManagerPolicy {
 public:
  explicit Fixed(ThreadManagerAction action) : action_(action) {}
  void Decide(const ShardStats&, ThreadManagerAction* action) override { *action = action_; }

 private:
  ThreadManagerAction action_;
};

TEST(ThreadManagerPolicyTest, DecisionsAreCheckedAndClamped) {
  struct Case {
    ThreadManagerAction given;
    // A delay of 0 becomes 1 when a worker is to be created but stays 0 with a target, and 5000 is
    // cut to 1000.
    int32_t delay_ms;
  } cases[] = {{{true, -1, 0}, 1}, {{false, 3, 0}, 0}, {{false, 3, 5000}, 1000}};
  for (const Case& c : cases) {
    Fixed policy(c.given);
    ThreadManager::Options options;
    options.policy = &policy;
    options.num_shards = 1;
    // This manager never gets a queue, so the overseer does not visit it and the policy may live
    // on the stack. The lock is declared after the manager so that it is released before the
    // manager frees the shard.
    ThreadManager manager("checked", options);
    Shard* shard = &manager.rep()->shards[0];
    ThreadManagerAction action;
    absl::MutexLock lock(&shard->mu);
    TMDecide(manager.rep(), shard, 1000, &action);
    EXPECT_EQ(action.delay_ms, c.delay_ms);
  }
  EXPECT_DEATH(
      {
        Fixed policy({true, 2, 1});
        ThreadManager::Options options;
        options.policy = &policy;
        ThreadManager manager("both", options);
        Shard* shard = &manager.rep()->shards[0];
        ThreadManagerAction action;
        absl::MutexLock lock(&shard->mu);
        TMDecide(manager.rep(), shard, 1000, &action);
      },
      "action->desired_threads >= 0 && action->create == false");
}

}  // namespace
}  // namespace thread
