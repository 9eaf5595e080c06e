/*
 * Keeps the process's list of domains and gives the base behaviour around a kernel block: the
 * start gives the task's slot away, and the end waits until the task holds one again.
 */
#include "base/scheduling/domain.h"

#include <list>

#include "absl/base/no_destructor.h"
#include "absl/synchronization/mutex.h"
#include "base/scheduling/downcalls.h"
#include "base/scheduling/thread_state.h"

namespace base::scheduling {
namespace {

struct Registry {
  absl::Mutex mutex;
  std::list<Domain*> domains ABSL_GUARDED_BY(mutex);
};

// Not destroyed, so a domain that dies during exit can still take itself off the list.
Registry& TheRegistry() {
  static absl::NoDestructor<Registry> registry;
  return *registry;
}

}  // namespace

Domain::Domain(absl::string_view name, int num_slots) : name_(name), num_slots_(num_slots) {}

Domain::~Domain() {
  Registry& registry = TheRegistry();
  absl::MutexLock lock(&registry.mutex);
  // Does nothing for a domain that was never registered.
  registry.domains.remove(this);
}

void Domain::DomainStartPBR(Schedulable* task) {
  ABSL_RAW_CHECK(CurrentThreadStateIfPresent() != nullptr,
                 "Unexpected DomainStartPBR call: no thread identity.");
  DisableRescheduling();
  // Run rather than Switch, because the calling thread goes on into the kernel and can't wait
  // here.
  if (Schedulable* next = FinishAndPickNext(task)) Run(next);
}

void Domain::DomainEndPBR(Schedulable* task) {
  // Null means no slot is free yet, so the thread sleeps until it is handed one. Getting the task
  // itself back means it may go on at once. Another task means that one takes the slot while this
  // one waits its turn.
  Schedulable* const next = DomainObservedWakeup(task);
  if (next == nullptr) {
    Block(task, absl::InfiniteFuture());
  } else if (next != task) {
    Switch(task, next, absl::InfiniteFuture());
  }
  // Undoes the disable made in DomainStartPBR, so the two calls must pair up on the same thread.
  EnableRescheduling();
}

void RegisterDomain(Domain* domain) {
  Registry& registry = TheRegistry();
  absl::MutexLock lock(&registry.mutex);
  registry.domains.push_back(domain);
}

int RegisteredDomainCount() {
  Registry& registry = TheRegistry();
  absl::MutexLock lock(&registry.mutex);
  return static_cast<int>(registry.domains.size());
}

}  // namespace base::scheduling
