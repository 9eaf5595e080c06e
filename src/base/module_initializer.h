// Named start-up initialisers, registered at load and run once by the start-up routine, after
// their declared dependencies. Registration only records: loading the library runs none.
//
//   VORA_REGISTER_MODULE_INITIALIZER(mem, RegisterMemFileFactory());
//   VORA_REGISTER_MODULE_INITIALIZER_SEQUENCE(file, mem);  // "file" runs before "mem".
//
// A name registered twice ends the process at load.
#pragma once

#include <cstdint>

class ModuleInitializer {
 public:
  using Body = void (*)();

  // Registers. `type` and `name` must outlive the process; every initialiser here is a "module".
  ModuleInitializer(const char* type, const char* name, Body body);
  ModuleInitializer(const ModuleInitializer&) = delete;
  ModuleInitializer& operator=(const ModuleInitializer&) = delete;

  const char* type() const { return type_; }
  const char* name() const { return name_; }
  bool done() const { return done_ != 0; }

 private:
  friend class ModuleInitializerRunner;

  const char* type_;
  const char* name_;
  Body body_;
  uint8_t done_;
  uint8_t running_;
};

// Declares that `before_name` runs before `name`. Either may register later; a repeated
// declaration is only logged.
class ModuleInitializerDependency {
 public:
  ModuleInitializerDependency(const char* type, const char* name, ModuleInitializer* initializer,
                              const char* before_name, ModuleInitializer* before_initializer);
};

#define VORA_MODULE_INITIALIZER(name) module_initializer_##name

// Lets another file name the initialiser in a dependency.
#define VORA_DECLARE_MODULE_INITIALIZER(name) extern ModuleInitializer VORA_MODULE_INITIALIZER(name)

#define VORA_REGISTER_MODULE_INITIALIZER(name, body) \
  ModuleInitializer VORA_MODULE_INITIALIZER(name)("module", #name, [] { body; })

#define VORA_REGISTER_MODULE_INITIALIZER_SEQUENCE(first, second)                       \
  VORA_DECLARE_MODULE_INITIALIZER(first);                                              \
  VORA_DECLARE_MODULE_INITIALIZER(second);                                             \
  static ModuleInitializerDependency module_initializer_dependency_##first##_##second( \
      "module", #second, &VORA_MODULE_INITIALIZER(second), #first,                     \
      &VORA_MODULE_INITIALIZER(first))

namespace base {

// The start-up check of services that need the initialisers to have run. Before start-up has
// finished it logs `caller` at the configured level, FATAL by default, which ends the process.
void WarnIfInitNotFinished(const char* caller);

namespace internal {

// The start-up routine: marks flag parsing under way and then done, runs every initialiser of
// type "module" once, each after those it depends on, and marks start-up finished. A dependency
// cycle or a dependency that never registered is fatal. The library itself never calls it.
void RunModuleInitializers();

bool StartupFinished();
bool DoingCommandLineFlagsParsing();
bool AfterCommandLineFlagsParsing();

// The levels of WarnIfInitNotFinished: 0 silent, 1 INFO, 2 ERROR, others FATAL. The
// grandfathered level -1 means each grandfathered entry's own level.
void SetInitCheckLevels(int32_t general, int32_t grandfathered);

}  // namespace internal
}  // namespace base
