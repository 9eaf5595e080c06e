// For tests: the local factory "local-file" over the real file system, with failures on demand,
// and the start-up that file look-ups need.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_set.h"
#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "file/base/file_factory.h"

namespace file::testing {

// Runs the start-up routine once per process.
void StartUp();

// Serves absolute and relative paths of the host. Opens for reading only; sets permissions and
// modification times and nothing else of a stat record; stats do not follow symbolic links, and
// a link is a FILE. Every instance serves the same file system; one is registered. Thread-safe.
class LocalFileFactory : public FileFactory {
 public:
  using FileFactory::BulkDelete;
  using FileFactory::BulkRename;
  using FileFactory::BulkStat;
  using FileFactory::GetCapacity;
  using FileFactory::Match;
  using FileFactory::Open;
  using FileFactory::Stat;

  LocalFileFactory() = default;

  // Starts up and registers the process's local factory on first use.
  static LocalFileFactory* Installed();

  // Delete of `path` fails with PERMISSION_DENIED from now on, whatever the host would do.
  void FailDeletesOf(absl::string_view path);
  // Stat of `path` fails with DATA_LOSS from now on.
  void FailStatsOf(absl::string_view path);

  // The deadlines of the calling threads of the deletes and the stats since the last call.
  std::vector<absl::Time> TakeDeleteDeadlines();
  std::vector<absl::Time> TakeStatDeadlines();

  int delete_calls() const { return delete_calls_.load(); }
  int stat_calls() const { return stat_calls_.load(); }

  bool IsSameFileSystem(absl::string_view path, absl::string_view other_path,
                        FileFactory* other) override;
  absl::Status Open(absl::string_view path, absl::string_view mode, File** file,
                    const Options& options) override;
  File* Open(const char* path, const char* mode) override;
  absl::Status Rename(absl::string_view source, absl::string_view target,
                      const Options& options) override;
  absl::Status CreateDir(absl::string_view path, const Options& options) override;
  bool ExtendedMatchCore(const char* pattern, std::vector<std::string>* matches, int flags,
                         FileOperation* op) override;
  absl::Status Match(absl::string_view pattern, StatProtoCallback callback,
                     const Options& options) override;
  absl::Status Stat(absl::string_view path, tech::file::StatProto* stat,
                    const Options& options) override;
  absl::Status GetCapacity(absl::string_view path, Capacity* capacity) override;
  absl::Status Delete(absl::string_view path, const Options& options) override;
  absl::Status SetStat(absl::string_view path, tech::file::StatMask mask,
                       const tech::file::StatProto& stat, const Options& options) override;
  absl::Status BulkDelete(const std::vector<absl::string_view>& paths,
                          std::vector<absl::Status>* statuses, const Options& options) override;
  absl::Status BulkRename(const std::vector<absl::string_view>& sources,
                          const std::vector<absl::string_view>& targets,
                          std::vector<absl::Status>* statuses, const Options& options) override;
  bool GetCapacity(const char* path, int64_t* first, int64_t* second, int64_t* third) override;
  bool SetModificationTime(const char* path, time_t seconds) override;
  bool SetProperties(const std::string& path, const PropertyRecord& properties,
                     FileOperation* op) override;

 private:
  absl::Mutex mutex_;
  absl::flat_hash_set<std::string> undeletable_ ABSL_GUARDED_BY(mutex_);
  absl::flat_hash_set<std::string> unstattable_ ABSL_GUARDED_BY(mutex_);
  std::vector<absl::Time> delete_deadlines_ ABSL_GUARDED_BY(mutex_);
  std::vector<absl::Time> stat_deadlines_ ABSL_GUARDED_BY(mutex_);
  std::atomic<int> delete_calls_{0};
  std::atomic<int> stat_calls_{0};
};

// A fresh directory, removed with everything in it at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // `path()` + "/" + `relative`.
  std::string Path(absl::string_view relative) const;
  // Writes a file, making its parent directories.
  void Write(absl::string_view relative, absl::string_view contents) const;
  void MakeDir(absl::string_view relative) const;
  // A symbolic link at `relative` to `target`, taken as it stands.
  void Link(absl::string_view relative, absl::string_view target) const;
  bool Exists(absl::string_view relative) const;

 private:
  std::string path_;
};

}  // namespace file::testing
