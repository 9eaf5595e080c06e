// The abstract file system of the file layer: one object per kind of storage, reached by path
// through the registry.
//
// Each operation comes in up to three forms: legacy ones (a C-string path, a bool or pointer
// result and an optional FileOperation that receives the failure; without one a failure is
// logged at ERROR), status forms (a string-view path, an absl::Status result and file::Options)
// and stat-record forms (the same with tech::file::StatProto in place of FileStat). A factory
// supplies the pure operations; the base builds every other form from them through the virtual
// calls, so overriding one changes all that are built on it. Deadlines travel in the calling
// thread's ThreadContext.
//
// Factories are shared by every thread that resolves a path to them: what a factory supplies must
// be safe to call concurrently. Registered factories live as long as the process.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "file/base/file.h"
#include "file/base/file_stat.h"
#include "file/base/operation.h"
#include "file/base/options.pb.h"
#include "file/base/stat.pb.h"
#include "file/base/storage.pb.h"

namespace file {

// An integer of a creation or property record that says "not set".
inline constexpr int kUnsetCreationValue = 2147483647;

// What a legacy Open that creates may set on the new file.
struct CreationRecord {
  std::string attributes;
  int permissions = kUnsetCreationValue;
  int group = kUnsetCreationValue;
};

// What a legacy SetProperties changes; absent members stay as they are. `permissions` of
// kUnsetCreationValue restores the default permissions.
struct PropertyRecord {
  std::optional<std::string> owner;
  std::optional<std::string> group;
  std::optional<uint32_t> permissions;
  std::optional<uint32_t> attributes;  // An attribute word, as FileStat::attributes.
  std::optional<int64_t> time_nanos;
  std::optional<time_t> time_seconds;  // Used only without `time_nanos`.
  std::optional<std::string> string_13;
  std::optional<std::string> string_12;
  std::optional<std::string> string_25;
  std::optional<int32_t> int32_18;
  std::optional<int32_t> int32_19;
  std::optional<tech::file::EncryptionProperties> encryption_properties;
  std::optional<tech::file::ContentProperties> content_properties;
};

// The three counters that GetCapacity fills, in bytes.
struct Capacity {
  std::array<tech::file::Unsigned128, 3> counters;
};

// Bits of the legacy match flags.
inline constexpr int kMatchLeadingPeriod = 1;  // Wildcards also match a leading ".".

class FileFactory {
 public:
  using StatCallback =
      std::function<void(absl::string_view name, const FileStat* stat, bool* stop)>;
  using StatProtoCallback = std::function<void(
      absl::string_view name, const absl::StatusOr<tech::file::StatProto>& stat, bool* stop)>;
  using AsyncDone = std::function<void(bool)>;

  FileFactory() = default;
  FileFactory(const FileFactory&) = delete;
  FileFactory& operator=(const FileFactory&) = delete;
  virtual ~FileFactory() = default;

  // Registers `factory` for good under `name`; a second factory of one name is fatal.
  static void Register(FileFactory* factory, const std::string& name);

  // The factory of an absolute path, named by its first component, and the length of "/name".
  // A non-empty prefix allowlist in `options` must admit the path. Either output may be null.
  static absl::Status FindFactory(const char* path, size_t length, FileFactory** factory,
                                  size_t* prefix_length, const Options& options);

  virtual bool IsSameFileSystem(absl::string_view path, absl::string_view other_path,
                                FileFactory* other) = 0;

  // `*file` receives the opened file on success only.
  virtual absl::Status Open(absl::string_view path, absl::string_view mode, File** file,
                            const Options& options) = 0;
  virtual File* Open(const char* path, const char* mode) = 0;
  virtual File* Open(const char* path, const char* mode, int permissions, int group,
                     const char* attributes);
  virtual File* Open(const char* path, const char* mode, const CreationRecord& creation);

  virtual absl::Status Rename(absl::string_view source, absl::string_view target,
                              const Options& options) = 0;
  virtual absl::Status CreateDir(absl::string_view path, const Options& options) = 0;

  // Appends the matching paths to `*matches`.
  virtual bool ExtendedMatchCore(const char* pattern, std::vector<std::string>* matches, int flags,
                                 FileOperation* op) = 0;
  // As the core, but a failure leaves UNKNOWN in `op`.
  virtual bool ExtendedMatch(const char* pattern, std::vector<std::string>* matches, int flags,
                             FileOperation* op);
  // Appends matches and, unless `stat_mask` is 0, their stats, or nothing when a stat fails.
  virtual bool MatchStat(const absl::string_view& pattern, std::vector<std::string>* append_matches,
                         std::vector<FileStat>* stats, int flags, int stat_mask, FileOperation* op);
  virtual absl::Status Match(absl::string_view pattern, StatCallback callback,
                             const Options& options);
  virtual absl::Status Match(absl::string_view pattern, StatProtoCallback callback,
                             const Options& options) = 0;

  // A stat describes the path itself: a symbolic link is not followed.
  virtual bool Stat(const char* path, FileStat* stat, FileOperation* op);
  virtual absl::Status Stat(absl::string_view path, tech::file::StatProto* stat,
                            const Options& options) = 0;
  virtual absl::Status Stat(absl::string_view path, FileStat* stat, const Options& options);

  // Not supported by any factory of this library: both are fatal.
  virtual void MatchAsync(const char* pattern, AsyncDone done);
  virtual void StatAsync(const char* path, AsyncDone done);

  virtual absl::Status GetCapacity(absl::string_view path, Capacity* capacity) = 0;

  virtual bool DeleteDir(const std::string& path, FileOperation* op);
  // Deletes a file or a directory.
  virtual absl::Status Delete(absl::string_view path, const Options& options) = 0;

  virtual bool Snapshot(const char* source, const char* target, int a, int b);
  virtual bool Snapshot(const char* source, const char* target, int a, int b, FileOperation* op);
  virtual bool Snapshot(const char* source, const char* target,
                        const tech::file::SnapshotOptions& options, FileOperation* op);
  virtual absl::Status Snapshot(absl::string_view source, absl::string_view target,
                                const Options& options);

  // Copies the fields of `stat` that `mask` names.
  virtual absl::Status SetStat(absl::string_view path, tech::file::StatMask mask,
                               const tech::file::StatProto& stat, const Options& options) = 0;

  // The legacy bulk forms take the paths one at a time, in order, and never stop early. They fill
  // `*results` with one entry per path and keep the first failure in `op`; they return whether
  // every path succeeded.
  virtual bool BulkStat(const std::vector<std::string>& paths, std::vector<bool>* results,
                        std::vector<FileStat>* stats, FileOperation* op);
  virtual bool BulkDelete(const std::vector<std::string>& paths, std::vector<bool>* results);
  virtual bool BulkDelete(const std::vector<std::string>& paths, std::vector<bool>* results,
                          FileOperation* op);
  virtual bool BulkDeleteDir(const std::vector<std::string>& paths, std::vector<bool>* results);
  virtual bool BulkDeleteDir(const std::vector<std::string>& paths, std::vector<bool>* results,
                             FileOperation* op);
  virtual bool BulkSetAttributes(const std::vector<std::string>& paths, uint32_t attributes,
                                 std::vector<bool>* results);
  virtual bool BulkSetAttributes(const std::vector<std::string>& paths, uint32_t attributes,
                                 std::vector<bool>* results, FileOperation* op);
  virtual bool BulkSetPermissions(const std::vector<std::string>& paths, int mode,
                                  std::vector<bool>* results);
  virtual bool BulkSetOwner(const std::vector<std::string>& paths, const char* owner,
                            std::vector<bool>* results);
  virtual bool BulkSetGroup(const std::vector<std::string>& paths, const char* group,
                            std::vector<bool>* results);
  virtual bool BulkSetProperties(const std::vector<std::string>& paths,
                                 const PropertyRecord& properties, std::vector<bool>* results,
                                 FileOperation* op);

  // Removes `path` and everything below it, never following a symbolic link below it; a host
  // prefix such as "localhost:" is removed first, and a final "/." is read as "/". A `path` that
  // names a symbolic link removes the link alone, unless it ends in "/": that asks for the
  // directory which the link names, as it does of the system's calls, so that directory is
  // emptied and the link stays, one directory that could not be removed. `*dir_failures`
  // receives the directories that could not be removed, and `*file_failures` the other paths
  // that could not be removed, listed or statted; `op`, when given, a summary status. A path of
  // another file system, and one whose last component is ".." or that is "." itself (its walk
  // would empty the directory from within), fail whole: nothing is removed, and they count one
  // file failure.
  virtual void DeleteRecursively(const std::string& path, int* dir_failures, int* file_failures,
                                 FileOperation* op);

  // The status forms of the bulk operations fill `*statuses` with one status per path and return
  // the first failure in path order. The base forms run the paths concurrently.
  virtual absl::Status BulkStat(const std::vector<absl::string_view>& paths,
                                std::vector<absl::Status>* statuses, std::vector<FileStat>* stats,
                                const Options& options);
  virtual absl::Status BulkDelete(const std::vector<absl::string_view>& paths,
                                  std::vector<absl::Status>* statuses, const Options& options) = 0;
  virtual absl::Status BulkOpen(const std::vector<absl::string_view>& paths, absl::string_view mode,
                                std::vector<absl::Status>* statuses, std::vector<File*>* files,
                                const Options& options);
  virtual absl::Status BulkRename(const std::vector<absl::string_view>& sources,
                                  const std::vector<absl::string_view>& targets,
                                  std::vector<absl::Status>* statuses, const Options& options) = 0;
  virtual absl::Status BulkSetStat(const std::vector<absl::string_view>& paths,
                                   tech::file::StatMask mask, const tech::file::StatProto& stat,
                                   std::vector<absl::Status>* statuses, const Options& options);

  // Whether the path itself exists, wildcards in it taken literally.
  virtual bool Exists(const char* path, FileOperation* op);

  // In units of 1024 bytes.
  virtual bool GetCapacity(const char* path, int64_t* first, int64_t* second, int64_t* third) = 0;

  virtual bool SetOwner(const char* path, const char* owner);
  virtual bool SetAttributes(const char* path, uint32_t attributes);
  // The word kDefaultAttributes changes nothing and succeeds; bits other than 2, 8 and 32 fail.
  virtual bool SetAttributes(const char* path, uint32_t attributes, FileOperation* op);
  virtual bool SetPermissions(const char* path, int mode);
  virtual bool SetPermissions(const char* path, int mode, FileOperation* op);
  virtual bool SetModificationTime(const char* path, time_t seconds) = 0;
  // A null or empty group changes nothing and succeeds.
  virtual bool SetGroup(const char* path, const char* group);
  virtual bool SetGroup(const char* path, const char* group, FileOperation* op);
  virtual bool SetProperties(const std::string& path, const PropertyRecord& properties,
                             FileOperation* op) = 0;
};

}  // namespace file
