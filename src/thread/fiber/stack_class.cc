/*
 * Maps a requested stack size to its class and remembers the last answer in one atomic word, so a
 * size is never paired with another's class.
 */
#include "thread/fiber/stack_class.h"

#include <algorithm>
#include <atomic>

#include "absl/log/check.h"

namespace thread::internal {
namespace {

// The last size asked for, in the upper half, and its class.
std::atomic<uint64_t> last_size_and_class{0};

}  // namespace

int StackClassFor(int64_t requested) {
  int64_t size = requested != 0 ? requested : kDefaultFiberStackSize;
  if (size == 0) size = 1998848;
  // The size must fit the upper half of the memo; a negative one fails here too.
  CHECK((uint64_t)size < (1ULL << 32));
  const uint64_t memo = last_size_and_class.load(std::memory_order_relaxed);
  if (memo != 0 && (memo >> 32) == static_cast<uint64_t>(size)) {
    return static_cast<int>(memo & 0xffffffff);
  }
  // 10000 stops at 16384, or 1 << 14, which is class 2; 100000 is clamped to 65536, class 4.
  const int64_t clamped = std::clamp<int64_t>(size, 4096, 65536);
  int log2 = 12;
  while ((int64_t{1} << log2) < clamped) ++log2;
  const int stack_class = log2 - 12;
  last_size_and_class.store((static_cast<uint64_t>(size) << 32) | stack_class,
                            std::memory_order_relaxed);
  return stack_class;
}

}  // namespace thread::internal
