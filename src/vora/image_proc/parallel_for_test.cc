/*
 * Checks how a loop is turned into tasks and chunks, with a task system that really runs the tasks
 * and keeps what it was asked for. A test hands that system to a Context, runs the loop, then
 * reads the recorded fields and the list its own callback filled. Callbacks may run on several
 * threads at once, so the lists are filled under a mutex, and those from threaded runs are
 * compared without regard to order.
 */
#include "vora/image_proc/parallel_for.h"

#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace vora {
namespace {

using nda::index_t;
using Chunk = std::pair<index_t, index_t>;

// Runs every task of a group on a thread of its own, all at once, and notes what the group asked.
class RecordingTaskSystem : public TaskSystem {
 public:
  explicit RecordingTaskSystem(int threads) : threads_(threads) {}

  // The fields are written before the first thread starts. Joining every thread before returning
  // keeps `group`, which the lambdas hold by reference, valid for as long as a task can use it.
  void RunTasks(TaskGroup& group) override {
    name = group.Name();
    tasks = group.NumTasks();
    hint = group.ParallelismHint();
    std::vector<std::thread> running;
    running.reserve(tasks);
    for (int i = 0; i < tasks; ++i) running.emplace_back([&group, i] { group.RunTask(i); });
    for (std::thread& thread : running) thread.join();
  }
  int NumThreads() const override { return threads_; }

  std::string name;
  int tasks = 0;
  int hint = 0;

 private:
  const int threads_;
};

std::vector<Chunk> Chunks(const Context& context, index_t end, index_t chunk) {
  absl::Mutex mutex;
  std::vector<Chunk> chunks;
  ParallelForEach(context, end, chunk, [&](index_t first, index_t count) {
    const absl::MutexLock lock(&mutex);
    chunks.emplace_back(first, count);
  });
  return chunks;
}

TEST(ParallelForEachTest, CoversTheRangeOnceInChunks) {
  struct Case {
    index_t end;
    std::vector<Chunk> chunks;
  };
  const Case cases[] = {
      {100, {{0, 64}, {64, 36}}},
      {192, {{0, 64}, {64, 64}, {128, 64}}},
      {10, {{0, 10}}},
      {0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.end);
    RecordingTaskSystem threads(4);
    // Four tasks compete for chunks of 64, so for an end of 10 one task gets {0, 10} and the other
    // three return without calling the body.
    EXPECT_THAT(Chunks(Context(&threads), c.end, 64), testing::UnorderedElementsAreArray(c.chunks));
    EXPECT_EQ(threads.name, "ParallelFor");
    EXPECT_EQ(threads.tasks, 4);
    // Without a task system the chunks go in order on the calling thread.
    EXPECT_EQ(Chunks(Context(nullptr), c.end, 64), c.chunks);
  }
}

TEST(ParallelForTest, AsksForTasksPerThreadTimesTheThreads) {
  // The hint is rounded up: 3 threads at 2.5 give 7.5, so 8, and 4 threads at 0.1 give 0.4, so 1.
  // The number of tasks stays at the thread count.
  for (const auto& [threads, per_thread, hint] :
       std::vector<std::tuple<int, float, int>>{{3, 1.0f, 3}, {3, 2.5f, 8}, {4, 0.1f, 1}}) {
    RecordingTaskSystem system(threads);
    Context context(&system);
    context.tasks_per_thread = per_thread;
    absl::Mutex mutex;
    std::vector<int> indices;
    ParallelFor(context, [&](int index) {
      const absl::MutexLock lock(&mutex);
      indices.push_back(index);
    });
    EXPECT_EQ(system.tasks, threads);
    EXPECT_EQ(system.hint, hint) << threads << " threads, " << per_thread << " per thread";
    std::vector<int> all(threads);
    for (int i = 0; i < threads; ++i) all[i] = i;
    EXPECT_THAT(indices, testing::UnorderedElementsAreArray(all));
  }
}

}  // namespace
}  // namespace vora
