/*
 * Maps the names of error spaces to their singletons and supplies the built-in generic space.
 * Registering early only queues an accessor; the first look-up of a name other than the generic
 * one runs the queued accessors and fills a map that stays constant from then on. Spaces
 * registered later go into a second map, which is read under the lock.
 */
#include "util/error_space.h"

#include <atomic>
#include <vector>

#include "absl/base/no_destructor.h"
#include "absl/container/flat_hash_map.h"
#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"

namespace util {
namespace {

constexpr absl::string_view kGenericName = "generic";

class GenericErrorSpace final : public ErrorSpace {
 public:
  absl::string_view SpaceName() const override { return kGenericName; }

  std::string String(int code) const override {
    constexpr int kReservedCode = 20;
    // Returned here because the lower-casing below would give "ok".
    if (code == 0) return "OK";
    // Numbers without a name print in decimal, 17 as "17". The exception, 20, goes on to
    // CanonicalCode, which turns it into kUnknown, and so prints as "unknown".
    if (!IsCanonical(code) && code != kReservedCode) return absl::StrCat(code);
    return absl::AsciiStrToLower(absl::StatusCodeToString(CanonicalCode(code)));
  }

  absl::StatusCode CanonicalCode(int code) const override {
    return IsCanonical(code) ? static_cast<absl::StatusCode>(code) : absl::StatusCode::kUnknown;
  }

 private:
  static bool IsCanonical(int code) {
    return code >= 0 && code <= static_cast<int>(absl::StatusCode::kUnauthenticated);
  }
};

// Spaces registered before the first look-up, which is nearly all, are then found without a lock.
class Registry {
 public:
  static Registry& Get() {
    // Built on first use, so static initialisers of other files can register in whatever order
    // they run, and never destroyed.
    static absl::NoDestructor<Registry> registry;
    return *registry;
  }

  void Add(ErrorSpace::Accessor accessor) {
    const absl::MutexLock lock(&mutex_);
    if (main_built_) {
      Insert(*accessor(), late_);
    } else {
      queue_.push_back(accessor);
    }
  }

  const ErrorSpace* Find(absl::string_view name) {
    if (!main_built_) BuildMain();
    if (const ErrorSpace* space = Lookup(name, main_)) return space;
    const absl::ReaderMutexLock lock(&mutex_);
    return Lookup(name, late_);
  }

 private:
  using Map = absl::flat_hash_map<std::string, const ErrorSpace*>;

  static void Insert(const ErrorSpace& space, Map& map) {
    // ErrorSpace::Find answers this name before it asks the registry, so an entry for it would
    // never be reached.
    if (space.SpaceName() != kGenericName) map[space.SpaceName()] = &space;
  }

  static const ErrorSpace* Lookup(absl::string_view name, const Map& map) {
    const auto found = map.find(name);
    return found == map.end() ? nullptr : found->second;
  }

  void BuildMain() {
    const absl::MutexLock lock(&mutex_);
    // Two threads may both find the map unbuilt. The second to get the lock sees an empty queue
    // and leaves main_ alone, which others may already be reading without the lock.
    for (const ErrorSpace::Accessor accessor : std::exchange(queue_, {}))
      Insert(*accessor(), main_);
    // Set last, so that a thread that sees true without the lock also sees the finished map.
    main_built_ = true;
  }

  absl::Mutex mutex_;
  std::vector<ErrorSpace::Accessor> queue_ ABSL_GUARDED_BY(mutex_);
  std::atomic<bool> main_built_{false};
  Map main_;  // Constant once built.
  Map late_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace

bool ErrorSpace::Register(Accessor accessor) {
  Registry::Get().Add(accessor);
  return true;
}

const ErrorSpace* ErrorSpace::Find(absl::string_view name) {
  return name == kGenericName ? Generic() : Registry::Get().Find(name);
}

const ErrorSpace* ErrorSpace::Generic() {
  static constexpr GenericErrorSpace kSpace;
  return &kSpace;
}

}  // namespace util
