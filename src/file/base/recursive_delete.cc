#include "file/base/recursive_delete.h"

#include <string>
#include <vector>

#include "absl/log/check.h"
#include "absl/log/log.h"
#include "absl/log/vlog_is_on.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/strip.h"
#include "absl/strings/substitute.h"
#include "base/thread_context.h"
#include "file/base/factory_registry.h"
#include "file/base/path.h"
#include "file/base/path_functions.h"
#include "util/status.h"

namespace file {
namespace internal {
namespace {

struct Counts {
  int files_deleted = 0;
  int dirs_deleted = 0;
  int bad_filenames = 0;
  int file_failures = 0;
  int dir_failures = 0;
  int other_failures = 0;

  bool AnyFailure() const {
    return bad_filenames != 0 || file_failures != 0 || dir_failures != 0 || other_failures != 0;
  }
};

// Matches every entry, hidden ones included.
constexpr int kListFlags = kMatchLeadingPeriod;
constexpr int kDeleteFirstFlags = kMatchLeadingPeriod | 2;

bool IsDotOrDotDot(absl::string_view path) {
  const absl::string_view base = Basename(path);
  return base == "." || base == "..";
}

// The root that a walk starts from. "X/." names what "X/" names, symbolic links included, so its
// dot goes; a root that still ends in "." or ".." names a directory that the walk empties from
// within ("X/sub/.." loses sub before its own turn), and is refused.
std::string WalkRoot(std::string path) {
  while (absl::EndsWith(path, "/.")) path.pop_back();
  return path;
}

bool EndsInDotSegment(absl::string_view path) {
  absl::ConsumeSuffix(&path, "/");
  return IsDotOrDotDot(path);
}

// The pattern of the entries of `directory`, whose own name is matched literally.
std::string EntriesPattern(absl::string_view directory) {
  return absl::StrCat(EscapeForMatch(directory), "/*");
}

void ReportRecursiveDelete(const std::string& path, const Counts& counts, int* dir_failures,
                           int* file_failures, FileOperation* op) {
  if (counts.AnyFailure() || VLOG_IS_ON(1)) {
    LOG(INFO) << "Delete recursively " << path << ": #files-deleted=" << counts.files_deleted
              << " #dirs-deleted=" << counts.dirs_deleted
              << " #bad-filenames=" << counts.bad_filenames
              << " #delete-file-failures=" << counts.file_failures
              << " #delete-dir-failures=" << counts.dir_failures
              << " #other-failures=" << counts.other_failures;
  }
  if (op != nullptr) {
    if (counts.file_failures != 0 || counts.dir_failures != 0) {
      op->set_status(util::PermissionDeniedError(absl::Substitute(
          "Deletion failed, $0 files could not be deleted (permissions) and $1 directories could "
          "not be deleted (notempty or permissions)",
          counts.file_failures, counts.dir_failures)));
    } else if (counts.bad_filenames != 0) {
      op->set_status(util::NotFoundError(absl::Substitute(
          "Deletion failed, $0 filenames appear malformed.  (Probably bad input or something "
          "else deleted these after they were identified as candidates for deletion.",
          counts.bad_filenames)));
    } else if (counts.other_failures != 0) {
      op->set_status(util::UnknownError(
          absl::Substitute("Deletion failed, $0 filenames failed Stat().  Probably bad input.",
                           counts.other_failures)));
    }
  }
  // A path that could not be deleted and then not be statted is still there: a failure too.
  if (file_failures != nullptr) {
    *file_failures = counts.file_failures + counts.bad_filenames + counts.other_failures;
  }
  if (dir_failures != nullptr) *dir_failures = counts.dir_failures;
}

// Whether a bulk form says that entry `i` succeeded; an answer too short to hold it says no.
bool Succeeded(const std::vector<bool>& results, size_t i) {
  return i < results.size() && results[i];
}

enum class EntryType { kGone, kDirectory, kOther, kUnknown };

EntryType TypeOf(const absl::Status& status, const FileStat& stat) {
  if (absl::IsNotFound(status)) return EntryType::kGone;
  if (!status.ok()) return EntryType::kUnknown;
  return stat.IsDirectory() ? EntryType::kDirectory : EntryType::kOther;
}

// The type of each path, from one bulk stat under the deadline of `op`. The stat describes the
// path itself, so a symbolic link is never taken for the directory it points to.
std::vector<EntryType> StatEntryTypes(FileFactory* factory, const std::vector<std::string>& paths,
                                      FileOperation* op) {
  Options options = OptionsFromOperation(op);
  options.MergeFrom(OptionsWithStatMask(tech::file::STAT_TYPE));
  const ThreadContext context = BuildThreadContextForOperation(op);
  const ScopedThreadContext scope(context);
  const std::vector<absl::string_view> views(paths.begin(), paths.end());
  std::vector<absl::Status> statuses;
  std::vector<FileStat> stats;
  (void)factory->BulkStat(views, &statuses, &stats, options);
  std::vector<EntryType> types;
  types.reserve(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    const bool answered = i < statuses.size() && i < stats.size();
    types.push_back(answered ? TypeOf(statuses[i], stats[i]) : EntryType::kUnknown);
  }
  return types;
}

// Counts a path that could not be deleted by what its stat says it is.
void CountFailure(const std::string& path, EntryType type, Counts* counts) {
  switch (type) {
    case EntryType::kGone:
      break;
    case EntryType::kUnknown:
      LOG(INFO) << "Failed to stat pathname " << path;
      ++counts->other_failures;
      break;
    case EntryType::kDirectory:
      LOG(INFO) << "Failed to delete directory " << path;
      ++counts->dir_failures;
      break;
    case EntryType::kOther:
      LOG(INFO) << "Failed to delete file " << path;
      ++counts->file_failures;
      break;
  }
}

bool DeleteDirectories(FileFactory* factory, const std::vector<std::string>& directories,
                       std::vector<bool>* results, FileOperation* op) {
  return op == nullptr ? factory->BulkDeleteDir(directories, results)
                       : factory->BulkDeleteDir(directories, results, op);
}

// One listing of the level-by-level walk: directories apart from everything else.
bool ListDirectory(FileFactory* factory, const std::string& pattern,
                   std::vector<std::string>* files, std::vector<std::string>* directories,
                   FileOperation* op) {
  std::vector<std::string> names;
  std::vector<FileStat> stats;
  if (!factory->MatchStat(pattern, &names, &stats, kListFlags, tech::file::STAT_TYPE, op)) {
    return false;
  }
  CHECK(names.size() == stats.size()) << "list.size() == stats.size()";
  for (size_t i = 0; i < names.size(); ++i) {
    if (IsDotOrDotDot(names[i])) continue;
    (stats[i].IsDirectory() ? directories : files)->push_back(std::move(names[i]));
  }
  return true;
}

}  // namespace

void DeleteFirstWalk(FileFactory* factory, const std::string& path, int match_flags,
                     int* dir_failures, int* file_failures, FileOperation* op) {
  FileOperation private_op;
  if (op != nullptr) private_op.CopyFrom(*op);
  Counts counts;
  std::vector<std::string> to_do = {path};
  std::vector<std::string> directories;  // Deepest first.
  while (!to_do.empty()) {
    std::vector<bool> results;
    factory->BulkDelete(to_do, &results, &private_op);
    std::vector<std::string> retry;
    for (size_t i = 0; i < to_do.size(); ++i) {
      if (Succeeded(results, i)) {
        ++counts.files_deleted;
      } else {
        retry.push_back(std::move(to_do[i]));
      }
    }
    to_do.clear();
    if (retry.empty()) break;
    // Only a directory is entered: a link that could not be deleted is counted, never followed.
    const std::vector<EntryType> types = StatEntryTypes(factory, retry, op);
    for (size_t i = 0; i < retry.size(); ++i) {
      if (types[i] != EntryType::kDirectory) {
        CountFailure(retry[i], types[i], &counts);
        continue;
      }
      std::vector<std::string> entries;
      if (factory->ExtendedMatch(EntriesPattern(retry[i]).c_str(), &entries, match_flags,
                                 &private_op)) {
        for (std::string& entry : entries) {
          if (!IsDotOrDotDot(entry)) to_do.push_back(std::move(entry));
        }
      }
      directories.insert(directories.begin(), std::move(retry[i]));
    }
  }
  std::vector<bool> results;
  if (DeleteDirectories(factory, directories, &results, op)) {
    counts.dirs_deleted = static_cast<int>(directories.size());
  } else {
    std::vector<std::string> failed;
    for (size_t i = 0; i < directories.size(); ++i) {
      if (Succeeded(results, i)) {
        ++counts.dirs_deleted;
      } else {
        failed.push_back(directories[i]);
      }
    }
    const std::vector<EntryType> types = StatEntryTypes(factory, failed, op);
    for (size_t i = 0; i < failed.size(); ++i) CountFailure(failed[i], types[i], &counts);
  }
  ReportRecursiveDelete(path, counts, dir_failures, file_failures, op);
}

void LevelByLevelWalk(FileFactory* factory, const std::string& path, int* dir_failures,
                      int* file_failures, FileOperation* op) {
  Counts counts;
  std::vector<std::string> files;
  std::vector<std::vector<std::string>> levels(1);
  if (!ListDirectory(factory, EscapeForMatch(path), &files, &levels[0], op)) {
    counts.bad_filenames = 1;
    ReportRecursiveDelete(path, counts, dir_failures, file_failures, op);
    return;
  }
  for (;;) {
    if (!files.empty()) {
      std::vector<bool> results;
      if (op == nullptr) {
        factory->BulkDelete(files, &results);
      } else {
        factory->BulkDelete(files, &results, op);
      }
      CHECK(files.size() == results.size()) << "files.size() == results.size()";
      for (const bool deleted : results) ++(deleted ? counts.files_deleted : counts.file_failures);
      files.clear();
    } else if (levels.back().empty()) {
      break;
    }
    levels.emplace_back();
    const std::vector<std::string>& previous = levels[levels.size() - 2];
    for (const std::string& directory : previous) {
      if (!ListDirectory(factory, EntriesPattern(directory), &files, &levels.back(), op)) {
        ++counts.bad_filenames;
      }
    }
  }
  for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
    if (level->empty()) continue;
    std::vector<bool> results;
    if (DeleteDirectories(factory, *level, &results, op)) {
      counts.dirs_deleted += static_cast<int>(level->size());
      continue;
    }
    for (size_t i = 0; i < level->size(); ++i) {
      ++(Succeeded(results, i) ? counts.dirs_deleted : counts.dir_failures);
    }
  }
  ReportRecursiveDelete(path, counts, dir_failures, file_failures, op);
}

}  // namespace internal

void FileFactory::DeleteRecursively(const std::string& path, int* dir_failures, int* file_failures,
                                    FileOperation* op) {
  // Every step below names the path as its factory knows it, host prefix and all removed.
  const std::string normalized = internal::WalkRoot(NormalizeLocalPath(path));
  if (internal::EndsInDotSegment(normalized)) {
    RecordStatus(util::InvalidArgumentError(
                     absl::StrCat("Cannot delete ", normalized, " recursively: it ends in \"",
                                  Basename(absl::StripSuffix(normalized, "/")), "\"")),
                 op);
    if (dir_failures != nullptr) *dir_failures = 0;
    if (file_failures != nullptr) *file_failures = 1;
    return;
  }
  PathClassification classification;
  ClassifyPath(normalized, &classification);
  if (!ResolvingExists(normalized.c_str(), op)) {
    if (dir_failures != nullptr) *dir_failures = 0;
    if (file_failures != nullptr) *file_failures = 1;
    return;
  }
  // The walk lists and stats through this factory but deletes through the path's own: on another
  // file system it would find nothing and miss every failure.
  FileFactory* owner = nullptr;
  if (!FindFactoryWithLocalFallback(normalized.data(), normalized.size(), &owner, DefaultOptions())
           .ok() ||
      (owner != this && !IsSameFileSystem(normalized, normalized, owner))) {
    RecordStatus(util::InvalidArgumentError(absl::StrCat(
                     "Cannot delete ", normalized, " recursively: it is on another file system")),
                 op);
    if (dir_failures != nullptr) *dir_failures = 0;
    if (file_failures != nullptr) *file_failures = 1;
    return;
  }
  if (classification.level_walk_a || classification.level_walk_c) {
    internal::LevelByLevelWalk(this, normalized, dir_failures, file_failures, op);
  } else {
    internal::DeleteFirstWalk(this, normalized, internal::kDeleteFirstFlags, dir_failures,
                              file_failures, op);
  }
}

}  // namespace file
