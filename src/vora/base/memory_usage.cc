#include "vora/base/memory_usage.h"

#include <malloc.h>
#include <sys/resource.h>

#include <cstddef>

#include "absl/log/log.h"
#include "absl/log/vlog_is_on.h"

namespace vora {
namespace {

size_t HeapBytesInUse() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33)
  return mallinfo2().uordblks;
#else
  return mallinfo().uordblks;
#endif
}

}  // namespace

void LogMemoryUsage(absl::string_view tag) {
  if (!VLOG_IS_ON(2)) return;
  const size_t in_use = HeapBytesInUse();
  struct rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) != 0) return;
  LOG(INFO) << tag << ": Max-RSS = " << usage.ru_maxrss << " kB, malloc in-use = " << in_use;
}

}  // namespace vora
