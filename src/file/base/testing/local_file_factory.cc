/*
 * Maps file operations onto POSIX calls on the host and turns errno into a status. Opening hands
 * out a heap object that frees itself on Close, while the path operations work on names alone.
 * Stat and Delete count the call, then record the calling thread's deadline and check the injected
 * failures under one mutex, and only then touch the disk. Match and BulkDelete go through those
 * same methods, so their calls are counted too. The temporary directory at the end gives tests a
 * tree of real files to work on.
 */
#include "file/base/testing/local_file_factory.h"

#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "absl/base/call_once.h"
#include "absl/log/check.h"
#include "absl/strings/str_cat.h"
#include "base/module_initializer.h"
#include "base/thread_context.h"
#include "file/base/factory_registry.h"
#include "util/status.h"
#include "util/status_macros.h"

namespace file::testing {
namespace {

// Must be created with `new`, since Close ends with `delete this`; the pointer is dead after
// Close, whatever status it returns.
class LocalFile : public File {
 public:
  LocalFile(absl::string_view name) : File(name) {}

  absl::Status Open(int /*flags*/, const Options& /*options*/) override {
    fd_ = open(name().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return util::ErrnoToStatus(errno, name());
    return absl::OkStatus();
  }

  absl::StatusOr<int64_t> Read(void* buffer, int64_t length) override {
    // One read() call, so the count may be less than `length`; 0 means end of file.
    const ssize_t count = read(fd_, buffer, static_cast<size_t>(length));
    if (count < 0) return util::ErrnoToStatus(errno, name());
    return count;
  }

  absl::Status Close(const Options& /*options*/) override {
    absl::Status status;
    // After a failed Open the descriptor is still -1, so Close only frees the object. The status
    // is built before the delete because name() belongs to the object.
    if (fd_ >= 0 && close(fd_) != 0) status = util::ErrnoToStatus(errno, name());
    delete this;
    return status;
  }

 private:
  int fd_ = -1;
};

// Finding no match is a success with an empty list; other glob errors become UNKNOWN. The names
// are copied out before globfree releases them.
absl::StatusOr<std::vector<std::string>> Glob(const std::string& pattern, bool leading_period) {
  glob_t found;
  const int result = glob(pattern.c_str(), leading_period ? GLOB_PERIOD : 0, nullptr, &found);
  std::vector<std::string> names;
  if (result == 0) names.assign(found.gl_pathv, found.gl_pathv + found.gl_pathc);
  globfree(&found);
  if (result != 0 && result != GLOB_NOMATCH) {
    return util::UnknownError(absl::StrCat("glob failed on ", pattern));
  }
  return names;
}

}  // namespace

void StartUp() {
  // Callers that arrive while the initializers run wait in call_once until they have finished.
  static absl::once_flag once;
  absl::call_once(once, base::internal::RunModuleInitializers);
}

LocalFileFactory* LocalFileFactory::Installed() {
  // The static's initializer runs once even with concurrent callers, so the name is registered
  // once. Start-up comes before the registration, and the factory is not deleted afterwards.
  static LocalFileFactory* const factory = [] {
    StartUp();
    auto* factory = new LocalFileFactory();
    FileFactory::Register(factory, kLocalFactoryName);
    return factory;
  }();
  return factory;
}

void LocalFileFactory::FailDeletesOf(absl::string_view path) {
  absl::MutexLock lock(&mutex_);
  // Matched as exact text: failing "/tmp/a" does not affect "/tmp/./a".
  undeletable_.emplace(path);
}

void LocalFileFactory::FailStatsOf(absl::string_view path) {
  absl::MutexLock lock(&mutex_);
  unstattable_.emplace(path);
}

std::vector<absl::Time> LocalFileFactory::TakeDeleteDeadlines() {
  absl::MutexLock lock(&mutex_);
  // Leaves an empty list behind, so each deadline is handed out once.
  return std::exchange(delete_deadlines_, {});
}

std::vector<absl::Time> LocalFileFactory::TakeStatDeadlines() {
  absl::MutexLock lock(&mutex_);
  return std::exchange(stat_deadlines_, {});
}

bool LocalFileFactory::IsSameFileSystem(absl::string_view, absl::string_view, FileFactory* other) {
  return dynamic_cast<LocalFileFactory*>(other) != nullptr;
}

absl::Status LocalFileFactory::Open(absl::string_view path, absl::string_view mode, File** file,
                                    const Options& options) {
  if (mode != "r" && mode != "rb") {
    return util::UnimplementedError(absl::StrCat("Mode ", mode, " is not supported"));
  }
  auto* opened = new LocalFile(path);
  if (absl::Status status = opened->Open(0, options); !status.ok()) {
    // Close is what frees the unopened file. `*file` is set on success only.
    static_cast<void>(opened->Close(options));
    return status;
  }
  *file = opened;
  return absl::OkStatus();
}

File* LocalFileFactory::Open(const char* path, const char* mode) {
  File* file = nullptr;
  // The caller learns only that opening failed; the status is dropped.
  return Open(path, mode, &file, DefaultOptions()).ok() ? file : nullptr;
}

absl::Status LocalFileFactory::Rename(absl::string_view source, absl::string_view target,
                                      const Options&) {
  // The copies supply the terminating null that a string_view need not have.
  if (rename(std::string(source).c_str(), std::string(target).c_str()) != 0) {
    return util::ErrnoToStatus(errno, source);
  }
  return absl::OkStatus();
}

absl::Status LocalFileFactory::CreateDir(absl::string_view path, const Options&) {
  // The umask can clear bits of 0755. Parents are not created, and an existing path is an error.
  if (mkdir(std::string(path).c_str(), 0755) != 0) return util::ErrnoToStatus(errno, path);
  return absl::OkStatus();
}

bool LocalFileFactory::ExtendedMatchCore(const char* pattern, std::vector<std::string>* matches,
                                         int flags, FileOperation*) {
  if (pattern == nullptr || matches == nullptr) return false;
  absl::StatusOr<std::vector<std::string>> found =
      Glob(pattern, (flags & kMatchLeadingPeriod) != 0);
  if (!found.ok()) return false;
  // Appends to what `matches` already holds; a failed glob leaves it untouched.
  for (std::string& name : *found) matches->push_back(std::move(name));
  return true;
}

absl::Status LocalFileFactory::Match(absl::string_view pattern, StatProtoCallback callback,
                                     const Options& options) {
  VORA_ASSIGN_OR_RETURN(const std::vector<std::string> names,
                        Glob(std::string(pattern), options.match_options().match_leading_dot()));
  // With an empty mask the callback gets a blank record, and no stat is counted or made to fail.
  const bool stats_wanted = options.stat_options().stat_mask() != 0;
  for (const std::string& name : names) {
    tech::file::StatProto stat;
    // The first failing stat ends the match, though the callback has already run for the names
    // before it.
    if (stats_wanted) VORA_RETURN_IF_ERROR(Stat(name, &stat, options));
    bool stop = false;
    callback(name, stat, &stop);
    if (stop) break;
  }
  return absl::OkStatus();
}

absl::Status LocalFileFactory::Stat(absl::string_view path, tech::file::StatProto* stat,
                                    const Options&) {
  ++stat_calls_;
  {
    // The lock covers only the shared lists and is released before the disk is touched. A stat
    // told to fail still leaves its count and deadline.
    absl::MutexLock lock(&mutex_);
    stat_deadlines_.push_back(ThreadContext::Current()->deadline());
    if (unstattable_.contains(path)) return util::DataLossError(std::string(path));
  }
  struct stat info;
  if (lstat(std::string(path).c_str(), &info) != 0) return util::ErrnoToStatus(errno, path);
  // A null `stat` makes this a plain existence check.
  if (stat == nullptr) return absl::OkStatus();
  stat->Clear();
  stat->set_file_id(absl::StrCat(info.st_ino));
  stat->set_length(info.st_size);
  stat->set_type(S_ISDIR(info.st_mode) ? tech::file::StatProto::DIRECTORY
                                       : tech::file::StatProto::FILE);
  // Drops the file type bits and keeps the mode: 0100644 becomes 0644.
  stat->set_permissions(info.st_mode & 07777);
  // Widened to 64 bits before multiplying: 5 s and 7 ns give 5000000007.
  stat->set_time_nanos(int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec);
  if (S_ISFIFO(info.st_mode)) stat->set_is_fifo(true);
  return absl::OkStatus();
}

absl::Status LocalFileFactory::GetCapacity(absl::string_view path, Capacity*) {
  return util::UnimplementedError(absl::StrCat("No capacity for ", path));
}

absl::Status LocalFileFactory::Delete(absl::string_view path, const Options&) {
  ++delete_calls_;
  const std::string name(path);
  {
    absl::MutexLock lock(&mutex_);
    delete_deadlines_.push_back(ThreadContext::Current()->deadline());
    if (undeletable_.contains(name)) {
      return util::PermissionDeniedError(absl::StrCat("Cannot delete ", name));
    }
  }
  struct stat info;
  if (lstat(name.c_str(), &info) != 0) return util::ErrnoToStatus(errno, path);
  // Because lstat does not follow links, a link to a directory is unlinked and its target stays.
  // rmdir refuses a directory that is not empty.
  if ((S_ISDIR(info.st_mode) ? rmdir(name.c_str()) : unlink(name.c_str())) != 0) {
    return util::ErrnoToStatus(errno, path);
  }
  return absl::OkStatus();
}

absl::Status LocalFileFactory::SetStat(absl::string_view path, tech::file::StatMask mask,
                                       const tech::file::StatProto& stat, const Options&) {
  const std::string name(path);
  const auto bits = static_cast<uint32_t>(mask);
  constexpr uint32_t kSupported = tech::file::STAT_PERMISSIONS | tech::file::STAT_TIME_NANOS;
  // Checked before anything changes, so a mask with one unsupported bit sets nothing.
  if ((bits & ~kSupported) != 0) {
    return util::UnimplementedError(absl::StrCat("Cannot set stat fields ", bits));
  }
  if ((bits & tech::file::STAT_PERMISSIONS) != 0 && chmod(name.c_str(), stat.permissions()) != 0) {
    return util::ErrnoToStatus(errno, path);
  }
  if ((bits & tech::file::STAT_TIME_NANOS) != 0) {
    // The first entry is the access time, left alone by UTIME_OMIT; the second is the modification
    // time, so 5000000007 becomes {5, 7}. Permissions set above stay changed if this step fails.
    const timespec times[2] = {{0, UTIME_OMIT},
                               {stat.time_nanos() / 1000000000, stat.time_nanos() % 1000000000}};
    if (utimensat(AT_FDCWD, name.c_str(), times, 0) != 0) return util::ErrnoToStatus(errno, path);
  }
  return absl::OkStatus();
}

absl::Status LocalFileFactory::BulkDelete(const std::vector<absl::string_view>& paths,
                                          std::vector<absl::Status>* statuses,
                                          const Options& options) {
  statuses->clear();
  absl::Status first;
  for (const absl::string_view path : paths) {
    statuses->push_back(Delete(path, options));
    // Keeps the first error but goes on: if the second of three paths fails, all three are tried,
    // `statuses` has three entries and the second's is returned.
    if (first.ok()) first = statuses->back();
  }
  return first;
}

absl::Status LocalFileFactory::BulkRename(const std::vector<absl::string_view>& sources,
                                          const std::vector<absl::string_view>& targets,
                                          std::vector<absl::Status>* statuses,
                                          const Options& options) {
  // Lists of different lengths crash the process, as the loop indexes both by the same `i`.
  CHECK_EQ(sources.size(), targets.size());
  statuses->clear();
  absl::Status first;
  for (size_t i = 0; i < sources.size(); ++i) {
    statuses->push_back(Rename(sources[i], targets[i], options));
    if (first.ok()) first = statuses->back();
  }
  return first;
}

bool LocalFileFactory::GetCapacity(const char*, int64_t*, int64_t*, int64_t*) { return false; }

bool LocalFileFactory::SetModificationTime(const char* path, time_t seconds) {
  tech::file::StatProto stat;
  stat.set_time_nanos(int64_t{seconds} * 1000000000);
  return SetStat(path, tech::file::STAT_TIME_NANOS, stat, DefaultOptions()).ok();
}

bool LocalFileFactory::SetProperties(const std::string& path, const PropertyRecord&,
                                     FileOperation* op) {
  // The bool result carries no reason, so the error goes to `op`.
  RecordStatus(util::UnimplementedError(absl::StrCat("No properties for ", path)), op);
  return false;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "file_test.XXXXXX").string();
  // mkdtemp overwrites the X's in place, so it needs a writable buffer, and `pattern` then holds
  // the real path.
  CHECK(mkdtemp(pattern.data()) != nullptr);
  path_ = std::move(pattern);
}

TempDir::~TempDir() {
  std::error_code ignored;
  // A test may have taken away the owner's rights to the top directory, without which its entries
  // could not be removed. The error code overloads report failures there instead of throwing from
  // a destructor.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Path(absl::string_view relative) const {
  return absl::StrCat(path_, "/", relative);
}

void TempDir::Write(absl::string_view relative, absl::string_view contents) const {
  const std::filesystem::path file = Path(relative);
  std::filesystem::create_directories(file.parent_path());
  // Replaces the contents of an existing file; the temporary stream closes, and so flushes, at the
  // end of this statement.
  std::ofstream(file, std::ios::binary) << contents;
}

void TempDir::MakeDir(absl::string_view relative) const {
  std::filesystem::create_directories(Path(relative));
}

void TempDir::Link(absl::string_view relative, absl::string_view target) const {
  const std::filesystem::path link = Path(relative);
  std::filesystem::create_directories(link.parent_path());
  // The target need not exist; a relative one is resolved from the link's own directory, not from
  // `path_`.
  std::filesystem::create_symlink(std::string(target), link);
}

bool TempDir::Exists(absl::string_view relative) const {
  struct stat info;
  // With lstat a dangling link still counts as existing.
  return lstat(Path(relative).c_str(), &info) == 0;
}

}  // namespace file::testing
