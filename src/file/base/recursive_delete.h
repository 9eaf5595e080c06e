// The two walks behind FileFactory::DeleteRecursively, which picks one by the kind of storage.
// Both use only the factory's virtual operations, and take `path` as DeleteRecursively hands it
// over: without a host prefix, and not ending in "." or "..".
#pragma once

#include <string>

#include "file/base/file_factory.h"
#include "file/base/operation.h"

namespace file::internal {

// Deletes the whole to-do list at once, then lists those of the failed paths that a stat calls
// directories, and repeats; the directories go last, deepest first. A failed path that is no
// directory (a symbolic link among them) is counted, never entered. `match_flags` are the legacy
// match flags.
void DeleteFirstWalk(FileFactory* factory, const std::string& path, int match_flags,
                     int* dir_failures, int* file_failures, FileOperation* op);

// Lists the tree one depth at a time, deleting each depth's files as it goes, then the
// directories from the deepest depth up.
void LevelByLevelWalk(FileFactory* factory, const std::string& path, int* dir_failures,
                      int* file_failures, FileOperation* op);

}  // namespace file::internal
