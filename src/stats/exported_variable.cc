/*
 * Keeps the process-wide registry of exported variables and renders string values as text.
 * Registering wraps a variable in a heap-allocated entry that is reachable by id, by full name and
 * by base name, all under one mutex. The maps' keys are views into the variables' own strings, so
 * removing a variable may mean pointing a key at a surviving namesake. Visits run without the
 * mutex and are covered by a reader count on the entry, which removal waits on before the variable
 * may go away.
 */
#include "stats/exported_variable.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

#include "absl/base/no_destructor.h"
#include "absl/container/flat_hash_set.h"
#include "absl/log/check.h"
#include "absl/log/log.h"
#include "absl/log/vlog_is_on.h"
#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "base/stack_trace.h"

namespace farmhashxo {
// In the library, though not in its header.
uint64_t Hash64(const char* data, size_t length);
}  // namespace farmhashxo

namespace {

// Made by Register and deleted by Destroy. The reader count and the flag are touched only under
// the registry's mutex.
struct Entry {
  explicit Entry(ExportedVariableList* variable) : variable(variable) {}
  ExportedVariableList* variable;
  int32_t readers = 0;
  absl::CondVar no_readers;
  bool removing = false;
};

struct StringHash {
  size_t operator()(std::string_view key) const {
    return ExportedVariableStringHash(key.data(), key.size());
  }
};

// The keys own no text: each points into the name of a registered variable, which must live as
// long as the key does.
template <typename Value>
using ByKey = std::unordered_map<std::string_view, Value, StringHash>;

struct Registry {
  Registry() {
    // With a load factor of 1 and at least 1024 buckets, the first 1024 distinct names cause no
    // rehash.
    by_name.max_load_factor(1.0);
    by_name.rehash(1024);
    by_base_name.max_load_factor(1.0);
    by_base_name.rehash(1024);
  }

  absl::Mutex mutex;
  ByKey<std::list<Entry*>> by_name ABSL_GUARDED_BY(mutex);
  ByKey<absl::flat_hash_set<Entry*>> by_base_name ABSL_GUARDED_BY(mutex);
  // Indexed by variable id; a null slot belongs to an id that has been given back and waits in
  // `free_ids`.
  std::vector<Entry*> entries ABSL_GUARDED_BY(mutex);
  std::vector<int> free_ids ABSL_GUARDED_BY(mutex);
};

Registry& TheRegistry() {
  // Built on first use, so variables made during static initialisation can register, and never
  // destroyed, so those destroyed at process exit can still unregister.
  static absl::NoDestructor<Registry> registry;
  return *registry;
}

// Moves text after the braced labels in front of them.
std::string Normalised(std::string name) {
  // Spans from the first opening to the last closing brace: "a{x}b{y}c" becomes "ac{x}b{y}". A
  // name with no text after the last brace, or with its braces out of order, is returned
  // unchanged.
  const size_t open = name.find('{');
  const size_t close = name.rfind('}');
  if (open == name.npos || close == name.npos || close < open || close + 1 == name.size()) {
    return name;
  }
  const std::string tail = name.substr(close + 1);
  name.erase(close + 1);
  name.insert(open, tail);
  return name;
}

bool PointsInto(std::string_view key, const std::string& text) {
  // The extra 1 counts the terminator, so that a key of an empty text, which points at it, is
  // recognised too.
  return key.data() >= text.data() && key.data() < text.data() + text.size() + 1;
}

// Gives `map`'s element of `key` a key that no longer points into `variable`.
template <typename Map>
void Rekey(Map& map, typename Map::iterator element, std::string_view new_key) {
  // A map key is const in place, so the node is taken out to change it. The new key must spell the
  // same text; only the storage it points to differs.
  auto node = map.extract(element);
  node.key() = new_key;
  map.insert(std::move(node));
}

}  // namespace

uint64_t ExportedVariableStringHash(const char* data, size_t length) {
  return farmhashxo::Hash64(data, length) ^ 0x5B;
}

// The base name and the hidden flag are computed from the normalised name, which works because
// `name_` is declared before both. Registration is left to the derived class, so that visitors
// don't meet a half-built object.
ExportedVariableList::ExportedVariableList(const char* name, size_t name_length,
                                           absl::Mutex* value_mutex, const char* documentation)
    : value_mutex_(value_mutex),
      documentation_(nullptr),
      name_(Normalised(std::string(name, name_length))),
      base_name_(name_.substr(0, name_.find('{'))),
      hidden_(absl::StartsWith(name_, "hidden")) {
  // The kept pointer skips the marker byte and still refers to the caller's text, which must
  // therefore outlive the variable.
  if (documentation != nullptr && documentation[0] == '\001') {
    documentation_ = documentation + 1;
  } else if (documentation != nullptr && documentation[0] != '\0') {
    LOG(ERROR) << "Exported-variable docstrings should be created with the EV_DOC macro."
               << "  Ignoring " << name_ << ": \"" << documentation << "\"";
  }
}

int ExportedVariableList::Register(ExportedVariableList* variable) {
  if (VLOG_IS_ON(8)) {
    std::string stack;
    CurrentStackTraceString(&stack);
    LOG(INFO) << "Creating exported variable list: " << variable << "\nStacktrace is: " << stack;
  }
  Registry& registry = TheRegistry();
  auto* entry = new Entry(variable);
  absl::MutexLock lock(&registry.mutex);
  int id;
  // Takes the id freed last, so the table grows only when no free slot is left.
  if (!registry.free_ids.empty()) {
    id = registry.free_ids.back();
    registry.free_ids.pop_back();
    registry.entries[id] = entry;
  } else {
    id = static_cast<int>(registry.entries.size());
    registry.entries.push_back(entry);
  }
  // If the name is new, the key made here points into this variable; otherwise the existing key
  // stays and only the list grows.
  registry.by_name[variable->name_].push_back(entry);
  registry.by_base_name[variable->base_name_].insert(entry);
  variable->id_ = id;
  return id;
}

// Must run while the derived object is still whole, since a reader may be using it until the wait
// below ends.
void ExportedVariableList::Destroy(ExportedVariableList* variable) {
  CHECK_GE(variable->id_, 0) << "Destroy() called twice, maybe an ODR problem. "
                             << "Please report it with the program's build.";
  Registry& registry = TheRegistry();
  absl::MutexLock lock(&registry.mutex);
  Entry* entry = registry.entries[variable->id_];
  if (entry != nullptr) {
    entry->removing = true;
    auto named = registry.by_name.find(variable->name_);
    named->second.remove(entry);
    if (named->second.empty()) {
      registry.by_name.erase(named);
    } else if (PointsInto(named->first, variable->name_)) {
      Rekey(registry.by_name, named, named->second.front()->variable->name_);
    }
    auto based = registry.by_base_name.find(variable->base_name_);
    based->second.erase(entry);
    if (based->second.empty()) {
      registry.by_base_name.erase(based);
    } else if (PointsInto(based->first, variable->base_name_)) {
      Rekey(registry.by_base_name, based, (*based->second.begin())->variable->base_name_);
    }
    registry.entries[variable->id_] = nullptr;
    // Waiting releases the mutex, so another variable may take this id and slot in the meantime.
    // From here on only the local `entry` is used, not the slot.
    registry.free_ids.push_back(variable->id_);
    while (entry->readers > 0) entry->no_readers.Wait(&registry.mutex);
    delete entry;
  }
  // Reset only after the last reader has finished. The id of -1 is what makes a second call fail
  // the check at the top.
  variable->value_mutex_ = nullptr;
  variable->id_ = -1;
}

// The pointers are not counted as readers, so the caller must keep the variables from being
// destroyed while using them.
std::vector<ExportedVariableList*> ExportedVariableList::FindByName(const std::string& name) {
  Registry& registry = TheRegistry();
  absl::MutexLock lock(&registry.mutex);
  std::vector<ExportedVariableList*> found;
  if (auto named = registry.by_name.find(name); named != registry.by_name.end()) {
    for (Entry* entry : named->second) found.push_back(entry->variable);
  }
  return found;
}

std::vector<ExportedVariableList*> ExportedVariableList::FindByBaseName(
    const std::string& base_name) {
  Registry& registry = TheRegistry();
  absl::MutexLock lock(&registry.mutex);
  std::vector<ExportedVariableList*> found;
  if (auto based = registry.by_base_name.find(base_name); based != registry.by_base_name.end()) {
    for (Entry* entry : based->second) found.push_back(entry->variable);
  }
  return found;
}

// `visit` may look up or register variables, but must not destroy the one it is given: Destroy
// would wait for a reader that cannot finish.
void ExportedVariableList::ForEach(absl::FunctionRef<void(ExportedVariableList*)> visit) {
  Registry& registry = TheRegistry();
  registry.mutex.Lock();
  // Goes by index and reads the size afresh, because a registration during a visit can reallocate
  // the vector. A variable that takes an already passed slot is not visited.
  for (size_t id = 0; id < registry.entries.size(); ++id) {
    Entry* entry = registry.entries[id];
    if (entry == nullptr || entry->removing) continue;
    ++entry->readers;
    registry.mutex.Unlock();
    visit(entry->variable);
    registry.mutex.Lock();
    // Several threads may be visiting the same entry; the last one wakes Destroy, which may delete
    // the entry once the mutex is released.
    if (--entry->readers == 0) entry->no_readers.SignalAll();
  }
  registry.mutex.Unlock();
}

void WriteExportedStringValue(const char* value, util::ByteBufferWriter* writer) {
  const auto put = [writer](absl::string_view piece) {
    writer->Append(piece);
    writer->ApplyLineBreakRule();
  };
  if (value == nullptr) {
    put("(null)");
    return;
  }
  const absl::string_view text = value;
  // Looks at the original text, so a line break that is later replaced still causes quoting.
  const bool quoted = std::any_of(text.begin(), text.end(), [](char c) {
    return absl::ascii_isspace(static_cast<unsigned char>(c));
  });
  if (quoted) put("\"");
  size_t start = 0;
  // Alternates between kept text and runs of quotes and line breaks. For x"\n"y z it writes x,
  // finds the run from 1 to 4, writes one blank for it, then writes y z and stops.
  while (start < text.size()) {
    const size_t run = text.find_first_of("\"\n", start);
    put(text.substr(start, run - start));
    if (run == text.npos) break;
    const size_t end = std::min(text.find_first_not_of("\"\n", run), text.size());
    if (text.substr(run, end - run).find('\n') != absl::string_view::npos) put(" ");
    start = end;
  }
  if (quoted) put("\"");
}

ExportedString::ExportedString(const char* name, const std::string* value,
                               const char* documentation)
    : ExportedVariableList(name, std::strlen(name), nullptr, documentation), value_(value) {
  Register(this);
}

// Done here and not in the base destructor, so that `value_` is still there for a reader being
// waited for.
ExportedString::~ExportedString() { Destroy(this); }

void ExportedString::Write(util::ByteBufferWriter* writer) const {
  WriteExportedStringValue(value_->c_str(), writer);
}
