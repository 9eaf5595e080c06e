#include "file/base/recursive_delete.h"

#include <string>
#include <vector>

#include "absl/log/check.h"
#include "absl/log/log.h"
#include "absl/log/vlog_is_on.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/substitute.h"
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
  if (file_failures != nullptr) *file_failures = counts.file_failures + counts.bad_filenames;
  if (dir_failures != nullptr) *dir_failures = counts.dir_failures;
}

// Sorts what the stat of the failed directories says about them into the failure counters.
void ClassifyFailedDirectories(FileFactory* factory, const std::vector<std::string>& failed,
                               FileOperation* op, Counts* counts) {
  Options options = OptionsFromOperation(op);
  options.mutable_stat_options()->set_stat_mask(tech::file::STAT_TYPE);
  const std::vector<absl::string_view> paths(failed.begin(), failed.end());
  std::vector<absl::Status> statuses;
  std::vector<FileStat> stats;
  (void)factory->BulkStat(paths, &statuses, &stats, options);
  for (size_t i = 0; i < failed.size(); ++i) {
    if (absl::IsNotFound(statuses[i])) continue;
    if (!statuses[i].ok()) {
      LOG(INFO) << "Failed to stat pathname " << failed[i];
      ++counts->other_failures;
    } else if (stats[i].IsDirectory()) {
      LOG(INFO) << "Failed to delete directory " << failed[i];
      ++counts->dir_failures;
    } else {
      LOG(INFO) << "Failed to delete file " << failed[i];
      ++counts->file_failures;
    }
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
      if (results[i]) {
        ++counts.files_deleted;
      } else {
        retry.push_back(std::move(to_do[i]));
      }
    }
    to_do.clear();
    for (std::string& directory : retry) {
      std::vector<std::string> entries;
      if (factory->ExtendedMatch(EntriesPattern(directory).c_str(), &entries, match_flags,
                                 &private_op)) {
        for (std::string& entry : entries) {
          if (!IsDotOrDotDot(entry)) to_do.push_back(std::move(entry));
        }
      }
      directories.insert(directories.begin(), std::move(directory));
    }
  }
  std::vector<bool> results;
  if (DeleteDirectories(factory, directories, &results, op)) {
    counts.dirs_deleted = static_cast<int>(directories.size());
  } else {
    std::vector<std::string> failed;
    for (size_t i = 0; i < directories.size(); ++i) {
      if (results[i]) {
        ++counts.dirs_deleted;
      } else {
        failed.push_back(directories[i]);
      }
    }
    ClassifyFailedDirectories(factory, failed, op, &counts);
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
    for (const bool deleted : results) ++(deleted ? counts.dirs_deleted : counts.dir_failures);
  }
  ReportRecursiveDelete(path, counts, dir_failures, file_failures, op);
}

}  // namespace internal

void FileFactory::DeleteRecursively(const std::string& path, int* dir_failures, int* file_failures,
                                    FileOperation* op) {
  PathClassification classification;
  ClassifyPath(path, &classification);
  if (!ResolvingExists(path.c_str(), op)) {
    if (dir_failures != nullptr) *dir_failures = 0;
    if (file_failures != nullptr) *file_failures = 1;
    return;
  }
  if (classification.level_walk_a || classification.level_walk_c) {
    internal::LevelByLevelWalk(this, path, dir_failures, file_failures, op);
  } else {
    internal::DeleteFirstWalk(this, path, internal::kDeleteFirstFlags, dir_failures, file_failures,
                              op);
  }
}

}  // namespace file
