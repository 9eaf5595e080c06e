// File calls on a path: each normalises the path, finds its factory (falling back to the local
// one) and calls the legacy operation there, so that the paths of one list may reach different
// factories. A failed look-up returns false and is recorded in `op`, or logged without one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "file/base/file_factory.h"
#include "file/base/operation.h"
#include "file/base/options.pb.h"

namespace file {

// Removes a leading "localhost:" or "HOST:" and a "/remote/HOST" of the local host, collapses
// runs of "/" and drops "/." before a "/". Keeps "..", a trailing "/" and a leading "./".
std::string NormalizeLocalPath(absl::string_view path);

// The host name, cut at 255 bytes; "localhost" when the system cannot tell.
const std::string& LocalHostName();

struct PathClassification {
  std::string factory_name;
  std::string mount_prefix;  // "/x/" of a non-local "/x/y"; empty without a second "/".
  bool is_local = false;
  bool is_remote = false;
  // Storage that deletes recursively level by level; none is part of this library.
  bool level_walk_a = false;
  bool level_walk_b = false;
  bool level_walk_c = false;
  std::string remote_part;
  std::string cell;
  std::string directory;
  std::string base_name;
};

void ClassifyPath(absl::string_view path, PathClassification* out);

bool ResolvingExists(const char* path, FileOperation* op);
bool ResolvingExtendedMatch(const char* pattern, std::vector<std::string>* matches, int flags,
                            FileOperation* op);
bool ResolvingDeleteDir(const char* path, FileOperation* op);
// A failed look-up is not even logged.
bool ResolvingSetOwner(const char* path, const char* owner);
bool ResolvingSetAttributes(const char* path, uint32_t attributes, FileOperation* op);
bool ResolvingSetPermissions(const char* path, uint32_t mode, FileOperation* op);
bool ResolvingSetPermissions(const char* path, uint32_t mode);
bool ResolvingSetGroup(const char* path, const char* group, FileOperation* op);
bool ResolvingSetGroup(const char* path, const char* group);
bool ResolvingSetProperties(const char* path, const PropertyRecord& properties, FileOperation* op);
// The path goes to the factory as given; the look-up honours the allowlist of `options`.
absl::Status ResolvingDelete(absl::string_view path, const Options& options);

}  // namespace file
