/*
 * Keeps the registry of named start-up initialisers and runs them in dependency order. Static
 * constructors fill it at load: a registration and a dependency may each come first, and both find
 * or make the same record by name. The start-up routine then walks the records depth first,
 * running each body once, and moves the start-up state and the flag-parsing markers that other
 * code queries. A mutex guards registration and the list of running names; a spin lock guards the
 * state.
 */
#include "base/module_initializer.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "absl/base/const_init.h"
#include "absl/base/internal/spinlock.h"
#include "absl/base/no_destructor.h"
#include "absl/log/check.h"
#include "absl/log/log.h"
#include "absl/strings/str_join.h"
#include "absl/synchronization/mutex.h"

namespace {

// May be made by a dependency before the initialiser's own constructor has run, so a pointer alone
// does not prove registration; `constructed` does. `run_before` names what must run ahead of this
// initialiser.
struct InitializerRecord {
  ModuleInitializer* initializer = nullptr;
  std::set<std::string> run_before;
  bool constructed = false;
};

struct TypeRecord {
  std::map<std::string, InitializerRecord> initializers;
  bool executed = false;
};

struct Registry {
  absl::Mutex mutex;
  std::map<std::string, TypeRecord> types ABSL_GUARDED_BY(mutex);
  std::vector<std::string> running ABSL_GUARDED_BY(mutex);
};

// Made on first use, because static constructors in different files run in no fixed order, and
// never destroyed, so it still works while the process exits.
Registry& TheRegistry() {
  static absl::NoDestructor<Registry> registry;
  return *registry;
}

// Finds or makes the record of `name`, which `initializer` must own.
InitializerRecord& RecordOf(TypeRecord& type_record, const char* type, const char* name,
                            ModuleInitializer* initializer) {
  if (type_record.executed) {
    LOG(ERROR) << "Registering initializer '" << name << "' too late: some initializers of type '"
               << type << "' have executed";
  }
  InitializerRecord& record = type_record.initializers[name];
  if (record.initializer == nullptr) record.initializer = initializer;
  // A registration and its dependencies pass the address of the same object, so they agree here; a
  // second object under the same name ends the process.
  CHECK(record.initializer == initializer)
      << "There is more than one initializer with name '" << name << "'";
  return record;
}

// Constant-initialised, so start-up state can be queried even from static constructors.
ABSL_CONST_INIT absl::base_internal::SpinLock startup_lock(
    absl::kConstInit, absl::base_internal::SCHEDULE_KERNEL_ONLY);
int32_t startup_state = 0;  // 2 once start-up has finished.
std::atomic<bool> doing_command_line_flags_parsing{false};
std::atomic<bool> after_command_line_flags_parsing{false};

void SetStartupState(int32_t state) {
  absl::base_internal::SpinLockHolder holder(&startup_lock);
  startup_state = state;
}

}  // namespace

class ModuleInitializerRunner {
 public:
  // Runs `name` after what it depends on; `path` holds the names being visited.
  static void Visit(TypeRecord& type, const std::string& name, std::vector<std::string>& path) {
    auto found = type.initializers.find(name);
    CHECK(found != type.initializers.end() && found->second.initializer != nullptr)
        << "Initializer '" << name << "' is needed by '" << (path.empty() ? "" : path.back())
        << "' but was never registered";
    ModuleInitializer* initializer = found->second.initializer;
    // Tested before the cycle search, so an initialiser that several others need runs just once.
    if (initializer->done_) return;
    // `path` holds the names still waiting for their dependencies, so meeting one again is a
    // cycle. If a needs b and b needs a, the message shows "a -> b -> a".
    if (std::find(path.begin(), path.end(), name) != path.end()) {
      path.push_back(name);
      LOG(FATAL) << "Cycle in module initializer dependencies: " << absl::StrJoin(path, " -> ");
    }
    path.push_back(name);
    for (const std::string& before : found->second.run_before) Visit(type, before, path);
    path.pop_back();
    Run(initializer);
  }

 private:
  static void Run(ModuleInitializer* initializer) {
    Registry& registry = TheRegistry();
    {
      // The name is listed before the body starts, so that the start-up check can report who is
      // running. The lock is released before the body, which may itself ask for the running names
      // without deadlock.
      absl::MutexLock lock(&registry.mutex);
      registry.running.push_back(initializer->name_);
    }
    initializer->running_ = 1;
    initializer->body_();
    initializer->running_ = 0;
    initializer->done_ = 1;
    absl::MutexLock lock(&registry.mutex);
    registry.running.erase(
        std::find(registry.running.begin(), registry.running.end(), initializer->name_));
  }
};

ModuleInitializer::ModuleInitializer(const char* type, const char* name, Body body)
    : type_(type), name_(name), body_(body), done_(0), running_(0) {
  Registry& registry = TheRegistry();
  absl::MutexLock lock(&registry.mutex);
  InitializerRecord& record = RecordOf(registry.types[type], type, name, this);
  // Catches a second construction at the same address, which the pointer comparison in RecordOf
  // lets through.
  CHECK(!record.constructed) << ": Multiple occurrences of initializer '" << name << "'";
  record.constructed = true;
}

ModuleInitializerDependency::ModuleInitializerDependency(const char* type, const char* name,
                                                         ModuleInitializer* initializer,
                                                         const char* before_name,
                                                         ModuleInitializer* before_initializer) {
  Registry& registry = TheRegistry();
  absl::MutexLock lock(&registry.mutex);
  TypeRecord& type_record = registry.types[type];
  // For the sequence (file, mem), the record of "mem" gains "file" in its set, and "file" then
  // gets a record too if it has none. A std::map keeps references valid while entries are added.
  InitializerRecord& record = RecordOf(type_record, type, name, initializer);
  if (!record.run_before.insert(before_name).second) {
    LOG(ERROR) << "Repeated dependency declaration to run '" << before_name << "' before '" << name
               << "'";
  }
  RecordOf(type_record, type, before_name, before_initializer);
}

namespace base::internal {

std::vector<std::string> RunningInitializers() {
  Registry& registry = TheRegistry();
  absl::MutexLock lock(&registry.mutex);
  return registry.running;
}

bool StartupFinished() {
  absl::base_internal::SpinLockHolder holder(&startup_lock);
  return startup_state == 2;
}

bool DoingCommandLineFlagsParsing() { return doing_command_line_flags_parsing; }
bool AfterCommandLineFlagsParsing() { return after_command_line_flags_parsing; }

void RunModuleInitializers() {
  SetStartupState(1);
  Registry& registry = TheRegistry();
  // The names are copied so that the bodies run without the lock and without an iteration over the
  // map in progress.
  std::vector<std::string> names;
  TypeRecord* type;
  {
    absl::MutexLock lock(&registry.mutex);
    type = &registry.types["module"];
    // Nothing that registers from now on runs.
    type->executed = true;
    // Names known only from a dependency are run, or reported, through what depends on them.
    for (const auto& [name, record] : type->initializers) {
      if (record.initializer != nullptr) names.push_back(name);
    }
  }
  // This system parses no command line; the markers still frame the stage where it would.
  std::vector<std::string> path;
  // Raised before the visit because that initialiser's body checks it; whatever it depends on runs
  // in the same window.
  doing_command_line_flags_parsing = true;
  if (type->initializers.count("command_line_flags_parsing") != 0) {
    ModuleInitializerRunner::Visit(*type, "command_line_flags_parsing", path);
  }
  doing_command_line_flags_parsing = false;
  // Must precede the loop, where "command_line_flags_parsed" checks it.
  after_command_line_flags_parsing = true;
  // Goes in alphabetical order, as the map is sorted, except where a dependency pulls a name
  // forward.
  for (const std::string& name : names) ModuleInitializerRunner::Visit(*type, name, path);
  SetStartupState(2);
}

}  // namespace base::internal
