// The bulk runner fans the slots out over fibers: up to kMaxFiberPerSlot slots get a fiber each
// (slot 0 runs on the calling thread), and larger calls feed kChannelWorkers fibers through a
// bounded channel, so that a call never has more than that many fibers however many paths it has.
#include "file/base/bulk.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/time/clock.h"
#include "base/thread_context.h"
#include "file/base/deprecated.h"
#include "file/base/file_factory.h"
#include "thread/fiber/channel.h"
#include "thread/fiber/fiber.h"
#include "thread/fiber/select.h"
#include "util/status.h"

namespace file {
namespace {

constexpr int kMaxFiberPerSlot = 100;
constexpr int kChannelWorkers = 100;
constexpr size_t kChannelCapacity = 200;

using IndexChannel = thread::internal::ChannelState<int>;
using SlotOperation = std::function<absl::Status(int)>;

// Runs `body` with the caller's per-thread string, and gives the pool thread its own back.
template <typename Body>
void WithThreadString(const std::string& text, Body body) {
  // Saved first because the thread may carry a text of its own, which has to be back in place once
  // the body is done.
  const std::string own = GetThreadLocalString();
  SetThreadLocalString(text.data(), text.size());
  body();
  SetThreadLocalString(own.data(), own.size());
}

// Waits for room in the channel until the thread's deadline passes or its fiber is cancelled.
bool WriteUnlessCancelled(IndexChannel* channel, int index) {
  const absl::Time deadline = ThreadContext::Current()->deadline();
  // Tested before selecting, because the channel may have room at the same moment and the write
  // could then win over the cancellation.
  if (thread::CurrentFiberCancelled()) return false;
  const thread::SelectCase cases[] = {thread::CurrentFiberCancellationCase(),
                                      channel->WriteCase(&index)};
  // 1 is the position of the write case in the array; any other result means that the index was
  // not handed out.
  return thread::Select(nullptr, deadline, cases) == 1;
}

void RunSlotWorkers(thread::Fiber* scope, const std::string& text,
                    std::vector<absl::Status>* statuses, const SlotOperation& op) {
  const int n = static_cast<int>(statuses->size());
  for (int i = 1; i < n; ++i) {
    // The index is captured by value because the loop moves on, the rest by reference or pointer
    // because BulkRunN joins the scope before those objects go away. With n = 1 no fiber is made.
    new thread::Fiber(
        scope,
        [i, &text, statuses, &op] { WithThreadString(text, [&] { (*statuses)[i] = op(i); }); },
        scope->attributes());
  }
  (*statuses)[0] = op(0);
}

// The workers start before the first write, so the caller can feed more indexes than the channel
// holds: each read makes room for another.
void RunChannelWorkers(thread::Fiber* scope, const std::string& text, IndexChannel* channel,
                       std::vector<absl::Status>* statuses, const SlotOperation& op) {
  for (int w = 0; w < kChannelWorkers; ++w) {
    new thread::Fiber(
        scope,
        [&text, channel, statuses, &op] {
          WithThreadString(text, [&] {
            // Each index is read by one worker only, so workers write to different elements of the
            // vector and need no lock.
            int index = 0;
            while (channel->Read(&index)) (*statuses)[index] = op(index);
          });
        },
        scope->attributes());
  }
  const int n = static_cast<int>(statuses->size());
  int next = 0;
  while (next < n && WriteUnlessCancelled(channel, next)) ++next;
  // Here `next` is the first index that was not written, so no worker touches the slots from there
  // on and the caller may fill them in itself.
  if (next < n) {
    // A passed deadline takes precedence: if the fiber was cancelled as well, the slots still
    // report the deadline.
    const absl::Status stopped = ThreadContext::Current()->deadline() < absl::Now()
                                     ? util::DeadlineExceededError("BulkRunN")
                                     : util::CancelledError("BulkRunN");
    for (int i = next; i < n; ++i) (*statuses)[i] = stopped;
  }
  // Lets the workers drain what is queued and then leave their loops; without it the join in
  // BulkRunN would wait forever. It is needed after an early stop too.
  channel->Close();
}

absl::Status FirstFailure(const std::vector<absl::Status>& statuses) {
  for (const absl::Status& status : statuses) {
    if (!status.ok()) return status;
  }
  return absl::OkStatus();
}

}  // namespace

// The size of `*statuses` picks the strategy: 100 slots use a fiber each beyond the first, 101 go
// through the channel.
absl::Status BulkRunN(std::vector<absl::Status>* statuses, const SlotOperation& op) {
  const size_t n = statuses->size();
  if (n == 0) return absl::OkStatus();
  // Taken on the calling thread, since a worker asking for the text would get that of its own
  // thread.
  const std::string text = GetThreadLocalString();
  std::unique_ptr<thread::Fiber> scope = thread::MakeFiberScope();
  std::optional<IndexChannel> channel;
  if (n <= static_cast<size_t>(kMaxFiberPerSlot)) {
    RunSlotWorkers(scope.get(), text, statuses, op);
  } else {
    channel.emplace(kChannelCapacity);
    RunChannelWorkers(scope.get(), text, &*channel, statuses, op);
  }
  // Must come before the return, because the fibers refer to `text`, `channel`, `statuses` and
  // `op`. It also makes every status final before the scan for a failure.
  thread::JoinFiberScope(scope.get());
  return FirstFailure(*statuses);
}

absl::Status FileFactory::BulkStat(const std::vector<absl::string_view>& paths,
                                   std::vector<absl::Status>* statuses,
                                   std::vector<FileStat>* stats, const Options& options) {
  // Both vectors get their full size before any fiber starts, as the slots write through pointers
  // to elements. Assigning also clears whatever the caller left in them.
  statuses->assign(paths.size(), absl::OkStatus());
  stats->assign(paths.size(), FileStat());
  return BulkRunN(statuses, [&](int i) { return Stat(paths[i], &(*stats)[i], options); });
}

absl::Status FileFactory::BulkOpen(const std::vector<absl::string_view>& paths,
                                   absl::string_view mode, std::vector<absl::Status>* statuses,
                                   std::vector<File*>* files, const Options& options) {
  statuses->assign(paths.size(), absl::OkStatus());
  // Null from the start, so a slot whose open stores nothing does not keep an old pointer.
  files->assign(paths.size(), nullptr);
  return BulkRunN(statuses, [&](int i) { return Open(paths[i], mode, &(*files)[i], options); });
}

absl::Status FileFactory::BulkSetStat(const std::vector<absl::string_view>& paths,
                                      tech::file::StatMask mask, const tech::file::StatProto& stat,
                                      std::vector<absl::Status>* statuses, const Options& options) {
  statuses->assign(paths.size(), absl::OkStatus());
  return BulkRunN(statuses, [&](int i) { return SetStat(paths[i], mask, stat, options); });
}

}  // namespace file
