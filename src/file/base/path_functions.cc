/*
 * Finds the factory responsible for a path and passes the file call on to it. Most calls go
 * through OnFactoryOf, which normalises the path, looks up its factory and records a failed
 * look-up in the operation, or logs it when there is none. Normalising strips a prefix that names
 * the local host and then compacts the separators, so different spellings of a local path reach
 * the look-up alike. ClassifyPath uses the same normal form to split a path into its parts.
 */
#include "file/base/path_functions.h"

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/log/log.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "file/base/factory_registry.h"
#include "util/status.h"

// Retired: still accepted on a command line, with the value ignored.
ABSL_RETIRED_FLAG(int32_t, file_attribute_cache_ttl, 0, "");
ABSL_RETIRED_FLAG(int32_t, file_attribute_gc_threshold, 0, "");

namespace file {
namespace {

constexpr absl::string_view kLocalHostPrefix = "localhost:";
constexpr absl::string_view kRemotePrefix = "/remote/";

// Strips one "localhost:" or "HOST:" prefix, so "localhost:/a" becomes "/a". A host name without
// the colon is left alone, as it may be the start of a file name.
absl::string_view WithoutHostPrefix(absl::string_view path, absl::string_view host) {
  if (absl::StartsWith(path, kLocalHostPrefix)) return path.substr(kLocalHostPrefix.size());
  // The size test comes first so that the index of the colon is within the path.
  if (path.size() > host.size() && absl::StartsWith(path, host) && path[host.size()] == ':') {
    return path.substr(host.size() + 1);
  }
  return path;
}

// "/remote/HOST/rest" of the local host becomes "/rest".
absl::string_view WithoutLocalRemotePrefix(absl::string_view path, absl::string_view host) {
  if (path.size() < 2) return path;
  // Skips surplus leading slashes but keeps one for the prefix to match: "//remote/" is seen as
  // "/remote/". If the path turns out not to be the local host's, it is returned with its slashes
  // untouched.
  size_t start = 0;
  while (start + 1 < path.size() && path[start + 1] == '/') ++start;
  absl::string_view rest = path.substr(start);
  if (!absl::StartsWith(rest, kRemotePrefix)) return path;
  rest.remove_prefix(kRemotePrefix.size());
  while (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
  if (!absl::StartsWith(rest, host)) return path;
  rest.remove_prefix(host.size());
  // The host name must end here. For host "web1", "/remote/web10/a" is another machine's path and
  // stays whole.
  if (!rest.empty() && rest[0] != '/') return path;
  return rest;
}

// Every "/" swallows the slashes and "./" that follow it.
std::string CompactSeparators(absl::string_view path) {
  std::string out;
  out.reserve(path.size());
  // "a//.//b/./c" becomes "a/b/c". A "./" at the very start, a final "." and ".." components are
  // kept, since just "/" and "./" after a slash are swallowed.
  for (size_t i = 0; i < path.size();) {
    out.push_back(path[i]);
    if (path[i++] != '/') continue;
    for (;;) {
      if (i < path.size() && path[i] == '/') {
        ++i;
      } else if (i + 1 < path.size() && path[i] == '.' && path[i + 1] == '/') {
        i += 2;
      } else {
        break;
      }
    }
  }
  return out;
}

// Runs `call` on the factory of the normalised `path`; a failed look-up is recorded and fails.
template <typename Call>
bool OnFactoryOf(const char* path, FileOperation* op, Call call) {
  // A null path is treated as the empty one. The string lives until `call` returns, so a call may
  // use its c_str() but must not keep it.
  const std::string normalized = NormalizeLocalPath(path == nullptr ? "" : path);
  FileFactory* factory = nullptr;
  const absl::Status found = FindFactoryWithLocalFallback(normalized.data(), normalized.size(),
                                                          &factory, DefaultOptions());
  // `call` does not run in this case, so false can mean a failed look-up as well as a failed call;
  // the recorded status tells why.
  if (!found.ok()) {
    RecordStatus(found, op);
    return false;
  }
  return call(factory, normalized);
}

}  // namespace

const std::string& LocalHostName() {
  // Worked out on first use and kept for the life of the process, including the "localhost"
  // fallback after a failure.
  static const std::string* const name = [] {
    char buffer[256];
    if (gethostname(buffer, sizeof(buffer)) != 0) {
      LOG(ERROR) << "Could not get local host name";
      return new std::string("localhost");
    }
    // gethostname need not terminate a name that it had to cut to fit the buffer.
    buffer[sizeof(buffer) - 1] = '\0';
    return new std::string(buffer);
  }();
  return *name;
}

std::string NormalizeLocalPath(absl::string_view path) {
  const std::string& host = LocalHostName();
  // The host prefix goes first, since it can hide a remote one: on host "web1",
  // "localhost:/remote/web1//a" becomes "/remote/web1//a", then "//a". Compacting last turns that
  // into "/a".
  path = WithoutHostPrefix(path, host);
  path = WithoutLocalRemotePrefix(path, host);
  return CompactSeparators(path);
}

void ClassifyPath(absl::string_view path, PathClassification* out) {
  *out = PathClassification();
  const std::string normalized = NormalizeLocalPath(path);
  out->factory_name = FactoryNameForPath(normalized.data(), normalized.size(), 0, nullptr);
  // No remote-file factory and no storage with cells or level walks is part of this library, so
  // `is_remote`, `remote_part`, `cell` and the level-walk flags stay unset.
  absl::string_view rest = normalized;
  // Outside the local factory the first component is the mount prefix and is left out of the
  // directory: "/m/d/f" gives "/m/", "d" and "f". With no second slash there is no mount prefix.
  if (out->factory_name != kLocalFactoryName) {
    const size_t second_slash = normalized.find('/', 1);
    if (second_slash != std::string::npos) {
      out->mount_prefix = normalized.substr(0, second_slash + 1);
      rest.remove_prefix(second_slash + 1);
    }
  }
  out->is_local = out->factory_name == kLocalFactoryName && !out->is_remote;
  const size_t last_slash = rest.rfind('/');
  if (last_slash == absl::string_view::npos) {
    out->base_name = std::string(rest);
  } else {
    // For "/x" the slash is at 0 and the plain substring would be empty, so the root is named
    // explicitly.
    out->directory = last_slash == 0 ? "/" : std::string(rest.substr(0, last_slash));
    out->base_name = std::string(rest.substr(last_slash + 1));
  }
}

bool ResolvingExists(const char* path, FileOperation* op) {
  return OnFactoryOf(path, op, [op](FileFactory* factory, const std::string& normalized) {
    return factory->Exists(normalized.c_str(), op);
  });
}

bool ResolvingExtendedMatch(const char* pattern, std::vector<std::string>* matches, int flags,
                            FileOperation* op) {
  std::string normalized;
  // This look-up reports failure by a null factory rather than a status, so the error is made
  // below from the normalised pattern that it fills in.
  FileFactory* factory =
      FindFactoryForPattern(pattern, pattern == nullptr ? 0 : strlen(pattern), &normalized);
  if (factory != nullptr) return factory->ExtendedMatch(normalized.c_str(), matches, flags, op);
  LogUnsupportedFile(normalized.data(), normalized.size());
  RecordStatus(InvalidFactoryError(normalized), op);
  return false;
}

bool ResolvingDeleteDir(const char* path, FileOperation* op) {
  return OnFactoryOf(path, op, [op](FileFactory* factory, const std::string& normalized) {
    return factory->DeleteDir(normalized, op);
  });
}

// Does not use OnFactoryOf, which without an operation would log a failed look-up; here the caller
// just gets false.
bool ResolvingSetOwner(const char* path, const char* owner) {
  const std::string normalized = NormalizeLocalPath(path == nullptr ? "" : path);
  FileFactory* factory = nullptr;
  if (!FindFactoryWithLocalFallback(normalized.data(), normalized.size(), &factory,
                                    DefaultOptions())
           .ok()) {
    return false;
  }
  return factory->SetOwner(normalized.c_str(), owner);
}

bool ResolvingSetAttributes(const char* path, uint32_t attributes, FileOperation* op) {
  return OnFactoryOf(path, op, [&](FileFactory* factory, const std::string& normalized) {
    return factory->SetAttributes(normalized.c_str(), attributes, op);
  });
}

bool ResolvingSetPermissions(const char* path, uint32_t mode, FileOperation* op) {
  return OnFactoryOf(path, op, [&](FileFactory* factory, const std::string& normalized) {
    return factory->SetPermissions(normalized.c_str(), static_cast<int>(mode), op);
  });
}

bool ResolvingSetPermissions(const char* path, uint32_t mode) {
  // A real operation rather than null, so that a failed look-up is stored and dropped instead of
  // logged. The factory must not leave it ACTIVE, as its destructor would then be fatal.
  FileOperation discarded;
  return ResolvingSetPermissions(path, mode, &discarded);
}

bool ResolvingSetGroup(const char* path, const char* group, FileOperation* op) {
  return OnFactoryOf(path, op, [&](FileFactory* factory, const std::string& normalized) {
    return factory->SetGroup(normalized.c_str(), group, op);
  });
}

bool ResolvingSetGroup(const char* path, const char* group) {
  // Keeps a failed look-up out of the log, as in ResolvingSetPermissions.
  FileOperation discarded;
  return ResolvingSetGroup(path, group, &discarded);
}

bool ResolvingSetProperties(const char* path, const PropertyRecord& properties, FileOperation* op) {
  return OnFactoryOf(path, op, [&](FileFactory* factory, const std::string& normalized) {
    return factory->SetProperties(normalized, properties, op);
  });
}

absl::Status ResolvingDelete(absl::string_view path, const Options& options) {
  FileFactory* factory = nullptr;
  // Unlike the calls above, this one passes the path on as given and looks it up with the caller's
  // options. The look-up's own status is replaced by an invalid-argument error that names the
  // path.
  if (!FindFactoryWithLocalFallback(path.data(), path.size(), &factory, options).ok()) {
    return util::InvalidArgumentError(absl::StrCat("FileFactory not found for file: ", path));
  }
  return factory->Delete(path, options);
}

}  // namespace file
