/*
 * Builds the default scheduling domain on first request and returns the same one afterwards.
 * Raising the thread limit, choosing concurrency and name, and attaching the ordered scheduler
 * happen in that order inside one call_once, so concurrent first callers wait for the finished
 * domain.
 */
#include "thread/fiber/init_domain.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include "absl/base/call_once.h"
#include "absl/base/internal/sysinfo.h"
#include "absl/log/log.h"
#include "thread/fiber/ordered_scheduler.h"
#include "thread/fiber/pthread_domain.h"

namespace thread {
namespace {

// Negative means unset, which leaves the choice to the CPU count.
int default_domain_concurrency = -1;
bool raise_thread_limit = true;
base::scheduling::Domain* default_domain = nullptr;

}  // namespace

namespace internal {

// The first non-negative value wins, so 0 counts as a choice. Otherwise it is the CPU count plus a
// tenth, rounded down: 16 gives 17, 8 stays 8.
int DefaultConcurrency(int options_value, int setting, int cpus) {
  if (options_value >= 0) return options_value;
  if (setting >= 0) return setting;
  return cpus + cpus / 10;
}

void RaiseThreadLimit() {
  rlimit limit;
  if (getrlimit(RLIMIT_NPROC, &limit) != 0) {
    LOG(ERROR) << "Unexpected getrlimit() failure" << strerror(errno) << " " << errno;
    return;
  }
  constexpr rlim_t kWanted = 0x20000;
  // A soft limit already at the hard one cannot be raised any further here.
  if (limit.rlim_cur >= kWanted || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = std::min(limit.rlim_max, kWanted);
  // A failure is only logged; the domain is then made under the old limit.
  if (setrlimit(RLIMIT_NPROC, &limit) != 0) {
    LOG(ERROR) << "Unexpected setrlimit() failure" << strerror(errno) << " " << errno;
  }
}

}  // namespace internal

base::scheduling::Domain* ChooseDefaultDomain(const DomainOptions& options) {
  const int concurrency = internal::DefaultConcurrency(
      options.concurrency, default_domain_concurrency, absl::base_internal::NumCPUs());
  const std::string prefix = options.prefix.empty() ? "default" : options.prefix;
  // Only domains on POSIX threads can be built here.
  const std::string kind = "pthread";
  const std::string name = kind + "-" + prefix;
  LOG(INFO) << "Fiber init: default domain = " << kind << ", concurrency = " << concurrency
            << ", prefix = " << name;
  return CreatePthreadDomain(name, concurrency);
}

base::scheduling::Domain* DefaultDomain() {
  static absl::once_flag once;
  absl::call_once(once, [] {
    if (raise_thread_limit) internal::RaiseThreadLimit();
    default_domain = ChooseDefaultDomain(DomainOptions());
    new OrderedScheduler(default_domain);
  });
  return default_domain;
}

}  // namespace thread
