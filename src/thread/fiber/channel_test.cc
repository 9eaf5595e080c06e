/*
 * Checks the channel under contention and at its edges, through plain reads and writes and through
 * selects with deadlines. The threaded tests run with capacities 0, 1 and 200, so values pass by
 * direct hand-over as well as through the buffer. Values encode their writer, which lets the
 * readers sort them by origin. The remaining tests cover unbuffered channels, closing, the choice
 * among ready cases and the clean-up after a timeout.
 */
#include "thread/fiber/channel.h"

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "absl/random/random.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/clock.h"
#include "gmock/gmock.h"
#include "thread/fiber/permanent_event.h"

namespace thread {
namespace {

// Several writers and readers with short deadlines: exactly what was reported written is read,
// in each writer's order.
TEST(ChannelTest, ReadsExactlyWhatWasReportedWrittenInOrderPerWriter) {
  for (size_t capacity : {0, 1, 200}) {
    SCOPED_TRACE(capacity);
    Channel<int> channel(capacity);
    // Never notified, so its case must not win; it makes every select here a choice between two.
    PermanentEvent never;
    constexpr int kWriters = 4;
    constexpr int kReaders = 3;
    constexpr int kValues = 400;
    absl::Mutex mu;
    std::vector<std::vector<int>> written(kWriters);
    std::vector<std::vector<int>> read(kWriters);
    std::vector<std::thread> writers, readers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        absl::BitGen random;
        for (int i = 0; i < kValues; ++i) {
          // Unique across writers, and dividing by kValues gives the writer back: 2 * 400 + 15 =
          // 815, and 815 / 400 = 2.
          const int value = w * kValues + i;
          // Deadlines from 0 to 299 microseconds make timeouts race with hand-overs, where a value
          // could be lost or delivered twice.
          const absl::Time deadline =
              absl::Now() + absl::Microseconds(absl::Uniform(random, 0, 300));
          const int picked = Select(deadline, {never.Case(), channel.WriteCase(&value)});
          if (picked == 1) {
            absl::MutexLock lock(&mu);
            written[w].push_back(value);
          } else {
            // A timed-out value is not retried and must not turn up at a reader.
            ASSERT_EQ(picked, -1);
          }
        }
      });
    }
    for (int r = 0; r < kReaders; ++r) {
      readers.emplace_back([&] {
        absl::BitGen random;
        for (;;) {
          int value = -1;
          bool ok = false;
          const absl::Time deadline =
              absl::Now() + absl::Microseconds(absl::Uniform(random, 0, 300));
          const int picked = Select(deadline, {channel.ReadCase(&value, &ok), never.Case()});
          // A timeout says nothing about the end of the stream; only ok = false does.
          if (picked == -1) continue;
          ASSERT_EQ(picked, 0);
          if (!ok) return;
          absl::MutexLock lock(&mu);
          read[value / kValues].push_back(value);
        }
      });
    }
    for (std::thread& t : writers) t.join();
    // The writers must be done first, since a write to a closed channel is fatal. Readers then
    // drain the rest and leave.
    channel.Close();
    for (std::thread& t : readers) t.join();
    for (int w = 0; w < kWriters; ++w) {
      // Readers record a value only after their select has returned, so two of them may append in
      // the other order. Sorting removes that, and written[w] is ascending already.
      std::vector<int> sorted = read[w];
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(sorted, written[w]) << "writer " << w;
    }
  }
}

TEST(ChannelTest, SingleReaderSeesEachWritersOrder) {
  for (size_t capacity : {0, 1, 200}) {
    Channel<int> channel(capacity);
    constexpr int kValues = 300;
    constexpr int kWriters = 3;
    std::vector<std::thread> writers;
    writers.reserve(kWriters);
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        for (int i = 0; i < kValues; ++i) channel.Write(w * kValues + i);
      });
    }
    // Below every value, so each writer's first one passes the comparison.
    std::vector<int> last(3, -1);
    int value;
    // Reading exactly as many values as are written lets all writers finish, so that the joins
    // below return.
    for (int n = 0; n < 3 * kValues; ++n) {
      ASSERT_TRUE(channel.Read(&value));
      EXPECT_GT(value, last[value / kValues]);
      last[value / kValues] = value;
    }
    for (std::thread& t : writers) t.join();
    channel.Close();
    EXPECT_FALSE(channel.Read(&value));
  }
}

TEST(ChannelTest, CapacityZeroNeverBuffers) {
  Channel<int> channel(0);
  const int value = 7;
  // A deadline in the past only polls; the next select really waits. Neither finds a reader.
  EXPECT_EQ(Select(absl::InfinitePast(), {channel.WriteCase(&value)}), -1);
  EXPECT_EQ(Select(absl::Now() + absl::Milliseconds(5), {channel.WriteCase(&value)}), -1);
  int got = 0;
  bool ok = false;
  // A select never matches its own read with its own write.
  EXPECT_EQ(Select(absl::Now() + absl::Milliseconds(5),
                   {channel.WriteCase(&value), channel.ReadCase(&got, &ok)}),
            -1);
}

TEST(ChannelTest, ClosedChannelsHandOutWhatTheyHoldThenReportClosed) {
  Channel<std::function<void()>> channel(2);
  int calls = 0;
  std::function<void()> a = [&] { calls += 1; };
  std::function<void()> b = [&] { calls += 10; };
  channel.Write(a);
  channel.Write(b);
  channel.Close();
  std::function<void()> got;
  ASSERT_TRUE(channel.Read(&got));
  got();
  ASSERT_TRUE(channel.Read(&got));
  got();
  EXPECT_FALSE(channel.Read(&got));
  // The two bodies add 1 and 10, so two calls make 11 only if each ran once.
  EXPECT_EQ(calls, 11);
  EXPECT_DEATH(channel.Close(), "Calling Close\\(\\) on closed channel");
  EXPECT_DEATH(channel.Write(a), "Calling Write\\(\\) on closed channel");
}

TEST(ChannelTest, ReadyCasesWinInRandomOrder) {
  PermanentEvent first, second;
  first.Notify();
  // A second notification of the same event must be harmless.
  first.Notify();
  second.Notify();
  int wins[2] = {0, 0};
  // Both events are ready, so the result is 0 or 1 and can serve as the index. An even choice
  // gives about 100 wins each; the bound of 20 leaves wide room for chance.
  for (int i = 0; i < 200; ++i) ++wins[Select(absl::InfinitePast(), {first.Case(), second.Case()})];
  EXPECT_GT(wins[0], 20);
  EXPECT_GT(wins[1], 20);
}

TEST(ChannelTest, TimedOutSelectsLeaveNoWaiterBehind) {
  Channel<int> channel(0);
  int got = 0;
  bool ok = false;
  EXPECT_EQ(Select(absl::Now() + absl::Milliseconds(2), {channel.ReadCase(&got, &ok)}), -1);
  // A writer would otherwise hand its value to the departed reader.
  const int value = 5;
  EXPECT_EQ(Select(absl::InfinitePast(), {channel.WriteCase(&value)}), -1);
  // With no case at all, a select just waits for its deadline.
  EXPECT_EQ(Select(absl::Now() + absl::Milliseconds(1), {}), -1);
}

}  // namespace
}  // namespace thread
