// The check that warns when a service that needs start-up is used before start-up has finished.
// Callers that older programs used that way are grandfathered at their own level, once.
#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "absl/base/const_init.h"
#include "absl/base/no_destructor.h"
#include "absl/log/log.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "base/module_initializer.h"
#include "base/stack_trace.h"

namespace base::internal {
// Defined beside the registry; returns a copy of the names, so the search below needs no registry
// lock.
std::vector<std::string> RunningInitializers();
}  // namespace base::internal

namespace {

// One known early caller: the name to match, the level used when no common level is set, and
// whether it has had its one report.
struct Grandfathered {
  absl::string_view name;
  uint8_t level;
  uint8_t warned;
};

// Consulted for the reserved callers only.
constexpr absl::string_view kReservedCallers[] = {"FlagsRegistry", "ReportCrash"};
Grandfathered list_a[] = {
    {"crash_reporter", 2, 0}, {"flags_registry", 2, 0}, {"signal_handlers", 2, 0}};
// Running initialisers whose bodies may reach such services; sorted before the first search.
Grandfathered list_b[] = {{"legacy_config_loader", 2, 0}, {"legacy_file_cache", 2, 0},
                          {"legacy_metrics", 0, 0},       {"legacy_tracing", 2, 0},
                          {"quiet_legacy_probe", 0, 0},   {"remote_file_setup", 2, 0}};
// Searched for in the caller's stack.
Grandfathered list_c[] = {{"LegacyStaticInitializer", 2, 0}, {"OldProgramMain", 2, 0}};

// Guards the `warned` marks of all three lists. Constant initialisation makes it usable from
// static constructors, before dynamic initialisation reaches this file.
ABSL_CONST_INIT absl::Mutex warned_mutex(absl::kConstInit);
std::atomic<int32_t> general_level{3};
std::atomic<int32_t> grandfathered_level{-1};

bool NameLess(const Grandfathered& a, const Grandfathered& b) { return a.name < b.name; }

// Binary search in list_b, which the local static sorts exactly once, even when several threads
// arrive together.
Grandfathered* FindInSorted(absl::string_view name) {
  static const bool sorted = [] {
    std::sort(std::begin(list_b), std::end(list_b), NameLess);
    return true;
  }();
  (void)sorted;
  Grandfathered key{name, 0, 0};
  Grandfathered* found = std::lower_bound(std::begin(list_b), std::end(list_b), key, NameLess);
  // lower_bound gives the first entry not less than the name, so an absent name lands on a
  // neighbour or the end: "legacy_g" would land on "legacy_metrics".
  return found != std::end(list_b) && found->name == name ? found : nullptr;
}

Grandfathered* FindGrandfathered(absl::string_view caller, const std::vector<std::string>& running,
                                 std::string* stack) {
  Grandfathered* entry = nullptr;
  // Reserved callers are matched against list_a alone and return without a look at the stack, even
  // when nothing matched.
  if (std::find(std::begin(kReservedCallers), std::end(kReservedCallers), caller) !=
      std::end(kReservedCallers)) {
    for (const std::string& name : running) {
      for (Grandfathered& candidate : list_a) {
        if (candidate.name == name) entry = &candidate;
      }
    }
    return entry;
  }
  // There is no early exit, so with several matches the one nearest the end of the running list
  // wins. The stack is searched only if none matched.
  for (const std::string& name : running) {
    if (Grandfathered* found = FindInSorted(name)) entry = found;
  }
  if (entry != nullptr) return entry;
  for (Grandfathered& candidate : list_c) {
    if (absl::StrContains(*stack, candidate.name)) return &candidate;
  }
  return nullptr;
}

}  // namespace

namespace base {

void WarnIfInitNotFinished(const char* caller) {
  if (internal::StartupFinished()) return;
  // With both levels at 0 nothing could be logged, so the costly stack trace is skipped. A
  // grandfathered level of -1 must go on, since an entry may carry a level of its own.
  if (general_level == 0 && grandfathered_level == 0) return;
  const std::vector<std::string> running = internal::RunningInitializers();
  std::string stack;
  CurrentStackTraceString(&stack);
  const Grandfathered* entry = FindGrandfathered(caller, running, &stack);
  int32_t level = general_level;
  if (entry != nullptr) {
    absl::MutexLock lock(&warned_mutex);
    auto* mutable_entry = const_cast<Grandfathered*>(entry);
    // With the default levels, the first match of "legacy_tracing" gets its own level 2 and logs
    // an ERROR; the second gets 0 and returns silently. The general level does not apply to a
    // matched entry.
    level = mutable_entry->warned ? 0 : grandfathered_level.load();
    if (level == -1) level = mutable_entry->level;
    mutable_entry->warned = 1;
  }
  if (level == 0) return;
  const std::string message = absl::StrCat(
      caller, ": InitOrvane() has not finished yet.  ", "Initializers running: { ",
      absl::StrJoin(running, " "), " }   ",
      entry != nullptr ? absl::StrCat("grandfathered: ", entry->name, "  ") : "", stack);
  if (level == 1) {
    LOG(INFO) << message;
  } else if (level == 2) {
    LOG(ERROR) << message;
  } else {
    LOG(FATAL) << message;
  }
}

namespace internal {

// Only the grandfathered level gives -1 a special meaning; as the general level it would end in
// the FATAL branch.
void SetInitCheckLevels(int32_t general, int32_t grandfathered) {
  general_level = general;
  grandfathered_level = grandfathered;
}

}  // namespace internal
}  // namespace base
