/*
 * Resolves a path in two steps: FactoryNameForPath turns the first component into a factory name
 * through a fixed table, and the registry, which Register fills, turns that name into a pointer.
 * FindFactory joins the steps after checking the allowlist, and reports a path that selects no
 * named storage as NotFound. FindFactoryWithLocalFallback builds on it and goes to
 * FindLocalFactory for relative paths and for two kinds of failure. The registry map is shared
 * under registry_mutex, while the name table is built once and then only read.
 */
#include "file/base/factory_registry.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "absl/base/call_once.h"
#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/flags/flag.h"
#include "absl/log/check.h"
#include "absl/log/log.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/substitute.h"
#include "absl/synchronization/mutex.h"
#include "base/module_initializer.h"
#include "file/base/deprecated.h"
#include "file/base/path_functions.h"
#include "stats/exported_variable.h"
#include "util/status.h"

// The flag is still accepted on the command line, but its value has no effect.
ABSL_RETIRED_FLAG(bool, file_open_rejects_ambiguous_paths, false, "");

namespace file {
namespace {

// Ties a path component to the factory name it selects and to the library that the error message
// asks for: "/memfile/a" selects "mem-file" from "file/memfile".
struct NamedStorage {
  const char* component;
  const char* factory;
  const char* library;
};

// The only storage of this library; other builds add their rows here.
constexpr NamedStorage kNamedStorage[] = {
    {"memfile", "mem-file", "file/memfile"},
};

// Prefixes of storage that this library lacks but whose paths get a precise failure.
struct ReservedPrefix {
  const char* prefix;
  const char* library;
};
// A std::array, since a built-in array cannot have zero elements. While it is empty, the loop over
// it in FindFactory runs no iterations.
constexpr std::array<ReservedPrefix, 0> kReservedPrefixes{};

constexpr char kUnknownLibrary[] = "file/localfile";

// Constant-initialised, so Register can take the lock even from a static initialiser that runs
// before this file's own dynamic initialisation.
absl::Mutex registry_mutex(absl::kConstInit);
// Created by the first Register and never deleted. Null means that nothing is registered yet, so
// readers test for it before searching.
absl::flat_hash_map<std::string, FileFactory*>* registry ABSL_GUARDED_BY(registry_mutex) = nullptr;

// Built on first use, with concurrent first callers waiting for the one initialisation. The map is
// never deleted, so it stays usable during process exit, and its string_view keys stay valid
// because they point at string literals.
const absl::flat_hash_map<absl::string_view, const char*>& NameTable() {
  static const auto* const table = [] {
    auto* table = new absl::flat_hash_map<absl::string_view, const char*>();
    for (const NamedStorage& storage : kNamedStorage) {
      table->emplace(storage.component, storage.factory);
    }
    return table;
  }();
  return *table;
}

// Serves only the wording of errors. A name without a row in kNamedStorage gets kUnknownLibrary.
const char* LibraryOfFactory(absl::string_view factory) {
  for (const NamedStorage& storage : kNamedStorage) {
    if (factory == storage.factory) return storage.library;
  }
  return kUnknownLibrary;
}

absl::Status FactoryMissing(absl::string_view factory, absl::string_view path,
                            absl::string_view library) {
  return util::FailedPreconditionError(absl::Substitute(
      "FileFactory '$0' not found while resolving path '$1'. The application has not been linked "
      "against the '$2' library or InitOrvane() has not been called yet.",
      factory, path, library));
}

// Accepts a single component with its leading slash. The empty check must come first because the
// next one reads prefix[0]; the search starts at 1 to skip the leading slash, so "/a" passes and
// "/a/b" fails on the slash at index 2.
absl::Status CheckPrefixForm(const std::string& prefix) {
  if (prefix.empty()) return util::InvalidArgumentError("Prefix is empty.");
  if (prefix[0] != '/') {
    return util::InvalidArgumentError(
        absl::StrCat("Prefix '", prefix, "' does not start with a slash."));
  }
  if (prefix.find('/', 1) != std::string::npos) {
    return util::InvalidArgumentError(
        absl::StrCat("Prefix '", prefix, "' contains a non-starting slash."));
  }
  return absl::OkStatus();
}

// Every prefix is checked for form, also after the one that admits the path.
absl::Status CheckAllowlist(absl::string_view path,
                            const google::protobuf::RepeatedPtrField<std::string>& allowlist) {
  bool admitted = false;
  for (const std::string& prefix : allowlist) {
    if (absl::Status form = CheckPrefixForm(prefix); !form.ok()) return form;
    // A prefix admits only what lies below it: "/a" admits "/a/b", but neither "/ab/c" nor "/a"
    // itself. The size test comes first and keeps path[prefix.size()] in range.
    admitted = admitted || (path.size() > prefix.size() && absl::StartsWith(path, prefix) &&
                            path[prefix.size()] == '/');
  }
  if (admitted) return absl::OkStatus();
  return util::PermissionDeniedError(
      absl::StrCat("Path '", path, "' does not begin with any prefix from allowlist"));
}

// Registers itself; it lives as long as the process.
void ExportDataDirectory() { new ExportedString("datadir", FileDataDirectory()); }

}  // namespace

VORA_REGISTER_MODULE_INITIALIZER(file, ExportDataDirectory());

// Stores the pointer without taking ownership, so the factory must live as long as lookups can
// happen. Paths reach it only if `name` is a factory name from kNamedStorage or kLocalFactoryName.
void FileFactory::Register(FileFactory* factory, const std::string& name) {
  absl::MutexLock lock(&registry_mutex);
  if (registry == nullptr) registry = new absl::flat_hash_map<std::string, FileFactory*>();
  // emplace leaves an existing entry as it is and reports false, which turns a second registration
  // of a name into a fatal error instead of a silent replacement.
  if (!registry->emplace(name, factory).second) {
    LOG(FATAL) << "There already exists a FileFactory registered with "
               << "the name: " << name;
  }
}

// Checks for an empty path, then the allowlist, then the name, then the registry, so a refused
// path never reveals whether its factory is registered. Both output pointers may be null. The
// local factory is not looked up here: a path that maps to it ends in NotFound, which
// FindFactoryWithLocalFallback acts on.
absl::Status FileFactory::FindFactory(const char* path, size_t length, FileFactory** factory,
                                      size_t* prefix_length, const Options& options) {
  base::WarnIfInitNotFinished("File");
  // A null path counts as empty whatever `length` says, and so ends in the invalid-argument error
  // below.
  const absl::string_view text(path == nullptr ? "" : path, path == nullptr ? 0 : length);
  // Resets the outputs the caller asked for, so that an old pointer or length is not mistaken for
  // a result.
  const auto fail = [&](absl::Status status) {
    if (factory != nullptr) *factory = nullptr;
    if (prefix_length != nullptr) *prefix_length = 0;
    return status;
  };
  if (text.empty()) {
    return fail(
        util::InvalidArgumentError("Illegal empty path in call to FileFactory::FindFactory()"));
  }
  const auto& allowlist = options.security_options().prefix_allowlist();
  // An empty allowlist restricts nothing.
  if (!allowlist.empty()) {
    absl::Status allowed = CheckAllowlist(text, allowlist);
    if (allowed.code() == absl::StatusCode::kInvalidArgument) return allowed;
    if (!allowed.ok()) return fail(std::move(allowed));
  }
  size_t named_length = 0;
  // With the bare-component flag "/memfile" resolves like "/memfile/a", and both give a length of
  // 8.
  const char* name =
      FactoryNameForPath(text.data(), text.size(), kAcceptBareComponent, &named_length);
  if (std::strcmp(name, kLocalFactoryName) != 0) {
    {
      // Lookups share the lock. The enclosing block releases it before the error text is built.
      absl::ReaderMutexLock lock(&registry_mutex);
      if (registry != nullptr) {
        if (auto found = registry->find(name); found != registry->end()) {
          if (factory != nullptr) *factory = found->second;
          if (prefix_length != nullptr) *prefix_length = named_length;
          return absl::OkStatus();
        }
      }
    }
    // The storage is known but its factory is not registered. This is FailedPrecondition rather
    // than NotFound, so the fallback reports it instead of sending the path to the local factory.
    return fail(FactoryMissing(name, text, LibraryOfFactory(name)));
  }
  for (const ReservedPrefix& reserved : kReservedPrefixes) {
    if (absl::StartsWith(text, reserved.prefix)) {
      return fail(FactoryMissing(reserved.library, text, reserved.library));
    }
  }
  return fail(util::NotFoundError(absl::StrCat("No file factory found for path '", text, "'")));
}

// For "/memfile/a" the second slash is at 8, the component is the 7 characters from index 1, and
// the result is "mem-file" with a prefix length of 8. The length is zeroed first, so the early
// returns need not set it. The returned pointer refers to static storage and is never null.
const char* FactoryNameForPath(const char* path, size_t length, int flags, size_t* prefix_length) {
  if (prefix_length != nullptr) *prefix_length = 0;
  const absl::string_view text(path == nullptr ? "" : path, path == nullptr ? 0 : length);
  if (text.empty() || text[0] != '/') return kLocalFactoryName;
  size_t end = text.find('/', 1);
  if (end == absl::string_view::npos) {
    if ((flags & kAcceptBareComponent) == 0) return kLocalFactoryName;
    end = text.size();
  }
  // The whole component must match, so "/memfilex/a" finds nothing and stays local.
  const auto found = NameTable().find(text.substr(1, end - 1));
  if (found == NameTable().end()) return kLocalFactoryName;
  if (prefix_length != nullptr) *prefix_length = end;
  return found->second;
}

absl::Status FindFactoryWithLocalFallback(const char* path, size_t length, FileFactory** factory,
                                          const Options& options) {
  if (path != nullptr && length > 0 && path[0] == '/') {
    absl::Status status = FileFactory::FindFactory(path, length, factory, nullptr, options);
    // Only these two codes lead on to the local factory. Others, such as a malformed allowlist
    // prefix or an unregistered "mem-file", go back to the caller, as does success.
    if (status.code() != absl::StatusCode::kNotFound &&
        status.code() != absl::StatusCode::kPermissionDenied) {
      return status;
    }
  }
  return FindLocalFactory(factory, options.security_options().prefix_allowlist());
}

absl::Status FindLocalFactory(FileFactory** factory,
                              const google::protobuf::RepeatedPtrField<std::string>& allowlist) {
  // The entry must equal "/local" exactly. This also holds for a path that the allowlist has just
  // refused: with only "/a" listed, the fallback is refused as well.
  if (!allowlist.empty() &&
      std::find(allowlist.begin(), allowlist.end(), "/local") == allowlist.end()) {
    return util::PermissionDeniedError("Prefix /local is not in the allowlist");
  }
  // `*factory` is written on success only and must not be null then.
  absl::MutexLock lock(&registry_mutex);
  if (registry != nullptr) {
    if (auto found = registry->find(kLocalFactoryName); found != registry->end()) {
      *factory = found->second;
      return absl::OkStatus();
    }
  }
  return util::FailedPreconditionError(
      "FileFactory 'local_file' not found. The application has not been linked against the "
      "'//file/localfile' library or InitOrvane() has not been called yet.");
}

// `*pattern` is overwritten before the lookup, so it holds the normalised text even when null is
// returned for lack of a factory. For example, "localhost:/x//y*" becomes "/x/y*".
FileFactory* FindFactoryForPattern(const char* text, size_t length, std::string* pattern) {
  if (text == nullptr) {
    LOG(ERROR) << "Null pattern passed to ExtendedMatch, "
               << "ExtendedMatchAsync, or MatchStat";
    return nullptr;
  }
  CHECK(pattern != nullptr) << "'pattern' Must be non-null";
  *pattern = NormalizeLocalPath(absl::string_view(text, length));
  FileFactory* factory = nullptr;
  if (!FindFactoryWithLocalFallback(pattern->data(), pattern->size(), &factory, DefaultOptions())
           .ok()) {
    return nullptr;
  }
  return factory;
}

// Works byte by byte and puts a backslash before each special character, so "/a*b" becomes
// "/a\*b". A "]" needs none, because with its "[" escaped it closes nothing. The reserved size is
// a minimum: each escape adds one byte.
std::string EscapeForMatch(const char* path, size_t length) {
  std::string escaped;
  if (path == nullptr) return escaped;
  escaped.reserve(length);
  for (const char c : absl::string_view(path, length)) {
    if (c == '*' || c == '?' || c == '[' || c == '\\') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

void LogUnsupportedFile(const char* path, size_t length) {
  LOG(ERROR) << "File '" << absl::string_view(path == nullptr ? "" : path, length)
             << "' is unsupported.  Either "
             << "InitOrvane() has not yet been called (or we are in the "
             << "midst of it and your module initializer is not correctly "
             << "sequenced), or that filename requires libraries not "
             << "linked into this binary.";
}

absl::Status InvalidFactoryError(absl::string_view path) {
  return util::UnknownError(absl::StrCat(path, " does not map to a valid FileFactory"));
}

}  // namespace file
