/*
 * Serves read-only files from memory under /memfile through one process-wide factory.
 * RegisterMemFile cleans a path and stores its bytes in the factory's table; Open finds them there
 * and hands out a reader with its own counted reference, so an unregistered file stays readable
 * until its last reader closes. Stat changes go to a second table, into a record copied from the
 * default at the first change. One mutex guards both tables and the counts, and the methods ending
 * in Locked expect it to be held. RegisterMemFileFactory must run first, because the registration
 * functions and the readers reach the factory through a global pointer.
 */
#include "file/memfile/memfile.h"

#include <fnmatch.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/log/check.h"
#include "absl/log/log.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "base/module_initializer.h"
#include "file/base/file_factory.h"
#include "file/base/path.h"
#include "file/base/read_only_file_factory.h"
#include "util/status.h"

namespace file {
namespace {

// Has no trailing slash, so "/memfile" itself passes the prefix test in CanonicalMemFilePath.
constexpr absl::string_view kRoot = "/memfile";
constexpr uint32_t kDefaultPermissions = 0666;

// Every StatProto field that SetStat may copy: all but the length, the type, the storage stat
// and what follows `is_fifo`.
constexpr uint32_t kSettableStatMask = 0xEFFFF9;

// The contents of one served file, shared by the table and the files open on it. The count is
// changed only under the factory's mutex; the last reference deletes the object.
class FileContents {
 public:
  explicit FileContents(std::string bytes) : bytes_(std::move(bytes)) {}

  int64_t Size() const { return static_cast<int64_t>(bytes_.size()); }
  const std::string& bytes() const { return bytes_; }
  File* NewReader(absl::string_view name);

  // Starts at 1 for the table's own reference, and each open reader adds one. A file with two
  // readers stands at 3, and at 2 once it is unregistered.
  int32_t refcount = 1;

 private:
  const std::string bytes_;
};

class MemFileFactory;
// Null until RegisterMemFileFactory sets it, and not reset afterwards. MemFileReader::Close relies
// on it without a null check, since readers are created only by the factory.
MemFileFactory* mem_file_factory = nullptr;

// A cursor over shared contents. It stands for one counted reference, which OpenReaderLocked takes
// and Close gives back. The position has no lock, so two threads must not read through the same
// reader at once.
class MemFileReader : public File {
 public:
  MemFileReader(absl::string_view name, FileContents* contents) : File(name), contents_(contents) {}

  absl::Status Open(int /*flags*/, const Options& /*options*/) override { return absl::OkStatus(); }

  // Copies at most what is left, so the end of the file shows as a count of 0 and not as an error.
  // Reading the 8 bytes of "contents" with a length of 3 returns 3, 3, 2 and then 0. No mutex is
  // needed: the bytes are const and the reader's reference keeps them alive.
  absl::StatusOr<int64_t> Read(void* buffer, int64_t length) override {
    if (length < 0) return util::InvalidArgumentError("Negative read length");
    const std::string& bytes = contents_->bytes();
    // position_ never passes Size(), so the count cannot be negative when it is converted to
    // size_t below.
    const int64_t count = std::min<int64_t>(length, contents_->Size() - position_);
    std::memcpy(buffer, bytes.data() + position_, static_cast<size_t>(count));
    position_ += count;
    return count;
  }

  absl::Status Close(const Options& options) override;

  // For a reader that never opened; its owner already holds the factory's mutex.
  void Discard() { delete this; }

 private:
  FileContents* const contents_;
  int64_t position_ = 0;
};

File* FileContents::NewReader(absl::string_view name) { return new MemFileReader(name, this); }

// Fields are set even to zero, false or empty, because setting them marks them present. A field
// left out here, such as fixed32_11, stays absent until SetStat names it.
tech::file::StatProto DefaultMemFileStat(int64_t size) {
  tech::file::StatProto stat;
  stat.set_file_id("0");
  stat.set_length(size);
  stat.set_type(tech::file::StatProto::FILE);
  stat.set_attribute_8(false);
  stat.set_attribute_2(false);
  stat.set_attribute_32(false);
  stat.set_owner("");
  stat.set_group("");
  stat.set_string_13("");
  stat.set_permissions(kDefaultPermissions);
  stat.set_int32_15(0);
  stat.set_time_nanos(0);
  return stat;
}

// Copies what `mask` names from `from` into `to`, marking each field present.
void CopyMaskedFields(uint32_t mask, const tech::file::StatProto& from, tech::file::StatProto* to) {
  using tech::file::StatMask;
  // A field that is named but unset in `from` is still written, with the default its getter
  // returns, so a mask bit can wipe an earlier value.
  const auto named = [mask](StatMask bit) { return (mask & bit) != 0; };
  if (named(tech::file::STAT_FILE_ID)) to->set_file_id(from.file_id());
  if (named(tech::file::STAT_ATTRIBUTE_8)) to->set_attribute_8(from.attribute_8());
  if (named(tech::file::STAT_ATTRIBUTE_2)) to->set_attribute_2(from.attribute_2());
  if (named(tech::file::STAT_ATTRIBUTE_32)) to->set_attribute_32(from.attribute_32());
  if (named(tech::file::STAT_OWNER)) to->set_owner(from.owner());
  if (named(tech::file::STAT_GROUP)) to->set_group(from.group());
  if (named(tech::file::STAT_PERMISSIONS)) to->set_permissions(from.permissions());
  if (named(tech::file::STAT_FIXED32_11)) to->set_fixed32_11(from.fixed32_11());
  if (named(tech::file::STAT_STRING_12)) to->set_string_12(from.string_12());
  if (named(tech::file::STAT_STRING_13)) to->set_string_13(from.string_13());
  if (named(tech::file::STAT_STRING_14)) to->set_string_14(from.string_14());
  if (named(tech::file::STAT_INT32_15)) to->set_int32_15(from.int32_15());
  if (named(tech::file::STAT_TIME_NANOS)) to->set_time_nanos(from.time_nanos());
  if (named(tech::file::STAT_INT64_17)) to->set_int64_17(from.int64_17());
  if (named(tech::file::STAT_INT32_18)) to->set_int32_18(from.int32_18());
  if (named(tech::file::STAT_INT32_19)) to->set_int32_19(from.int32_19());
  if (named(tech::file::STAT_ENCRYPTION_PROPERTIES)) {
    *to->mutable_encryption_properties() = from.encryption_properties();
  }
  if (named(tech::file::STAT_CONTENT_PROPERTIES)) {
    *to->mutable_content_properties() = from.content_properties();
  }
  if (named(tech::file::STAT_SPACE_USAGE)) *to->mutable_space_usage() = from.space_usage();
  if (named(tech::file::STAT_STRING_25)) to->set_string_25(from.string_25());
  if (named(tech::file::STAT_IS_FIFO)) to->set_is_fifo(from.is_fifo());
}

// The text of a pattern before its first wildcard or escape.
absl::string_view LiteralPrefix(absl::string_view pattern) {
  return pattern.substr(0, std::min(pattern.find_first_of("*?[\\"), pattern.size()));
}

int FnmatchFlags(bool match_leading_period) {
  return match_leading_period ? FNM_PATHNAME : FNM_PATHNAME | FNM_PERIOD;
}

int64_t UnixNanosOfSeconds(time_t seconds) { return absl::ToUnixNanos(absl::FromTimeT(seconds)); }

// Both tables are keyed by the canonical path. Each key in stats_ is also in files_:
// StoredStatLocked adds a record only for a served file, and Remove erases both entries.
class MemFileFactory : public ReadOnlyFileFactory {
 public:
  using FileFactory::GetCapacity;
  using FileFactory::Match;
  using FileFactory::Open;
  using FileFactory::Stat;

  bool IsSameFileSystem(absl::string_view /*path*/, absl::string_view /*other_path*/,
                        FileFactory* other) override {
    return other == this;
  }

  absl::Status Open(absl::string_view path, absl::string_view mode, File** file,
                    const Options& options) override {
    CHECK(file != nullptr);
    if (mode != "r" && mode != "rb" && mode != "rt") {
      return util::InvalidArgumentError(
          absl::StrCat("Invalid mode string: ", mode, ", only read-only modes are supported."));
    }
    const std::string canonical = CanonicalMemFilePath(path);
    // The lock covers the lookup and the taking of the new reference. If it were released in
    // between, a concurrent Remove could delete the contents.
    absl::MutexLock lock(&mutex_);
    FileContents* contents = ContentsOf(canonical);
    if (contents == nullptr) {
      return util::NotFoundError(absl::StrCat("File not found: ", path));
    }
    return OpenReaderLocked(canonical, contents, options, file);
  }

  // Accepts "r" alone, unlike the overload above, and reports each failure as null.
  File* Open(const char* path, const char* mode) override {
    if (path == nullptr || mode == nullptr || std::strcmp(mode, "r") != 0) return nullptr;
    const std::string canonical = CanonicalMemFilePath(path);
    absl::MutexLock lock(&mutex_);
    FileContents* contents = ContentsOf(canonical);
    File* file = nullptr;
    if (contents == nullptr ||
        !OpenReaderLocked(canonical, contents, DefaultOptions(), &file).ok()) {
      return nullptr;
    }
    return file;
  }

  bool ExtendedMatchCore(const char* pattern, std::vector<std::string>* matches, int flags,
                         FileOperation* /*op*/) override {
    if (pattern == nullptr || matches == nullptr) return false;
    const absl::string_view prefix = LiteralPrefix(pattern);
    const int fnmatch_flags = FnmatchFlags((flags & kMatchLeadingPeriod) != 0);
    absl::MutexLock lock(&mutex_);
    // The map is sorted, so the names with the literal prefix form one run: lower_bound finds its
    // start, and the first name without the prefix ends the scan.
    for (auto it = files_.lower_bound(std::string(prefix));
         it != files_.end() && absl::StartsWith(it->first, prefix); ++it) {
      if (fnmatch(pattern, it->first.c_str(), fnmatch_flags) == 0) matches->push_back(it->first);
    }
    return true;
  }

  // Leaves the mutex around each callback and finds its place again afterwards, so that the
  // callback may use this factory.
  absl::Status Match(absl::string_view pattern, StatProtoCallback callback,
                     const Options& options) override {
    // fnmatch needs a terminated string, which a string_view does not promise. `prefix` points
    // into this copy, so the copy must outlive the loop.
    const std::string text(pattern);
    const absl::string_view prefix = LiteralPrefix(text);
    const int fnmatch_flags = FnmatchFlags(options.match_options().match_leading_dot());
    // With a stat mask of 0 the callback gets an empty record, whose length reads as 0.
    const bool stats_wanted = options.stat_options().stat_mask() != 0;
    std::string resume(prefix);
    bool first = true;
    for (;;) {
      std::string name;
      absl::StatusOr<tech::file::StatProto> stat;
      {
        absl::MutexLock lock(&mutex_);
        // The first search may land on a name equal to the prefix; later ones must step past the
        // name just reported, or it would come up again without end. Searching by name and not by
        // a kept iterator works even if the callback removed that entry. Names added later in key
        // order are still found, earlier ones are missed.
        auto it = first ? files_.lower_bound(resume) : files_.upper_bound(resume);
        while (it != files_.end() && absl::StartsWith(it->first, prefix) &&
               fnmatch(text.c_str(), it->first.c_str(), fnmatch_flags) != 0) {
          ++it;
        }
        if (it == files_.end() || !absl::StartsWith(it->first, prefix)) break;
        name = it->first;
        stat = stats_wanted ? StatOfLocked(it->first, it->second) : tech::file::StatProto();
      }
      bool stop = false;
      callback(name, stat, &stop);
      if (stop) break;
      resume = std::move(name);
      first = false;
    }
    return absl::OkStatus();
  }

  // Looks the path up as given, without cleaning it. A null `stat` makes the call a plain test of
  // existence.
  absl::Status Stat(absl::string_view path, tech::file::StatProto* stat,
                    const Options& /*options*/) override {
    const std::string key(path);
    absl::MutexLock lock(&mutex_);
    if (auto stored = stats_.find(key); stored != stats_.end()) {
      if (stat != nullptr) *stat = stored->second;
      return absl::OkStatus();
    }
    if (auto file = files_.find(key); file != files_.end() && file->second != nullptr) {
      if (stat != nullptr) *stat = DefaultMemFileStat(file->second->Size());
      return absl::OkStatus();
    }
    return util::NotFoundError(absl::StrCat(path, " not found"));
  }

  // Each counter is cleared before it is set, so that a high part left there by the caller does
  // not survive.
  absl::Status GetCapacity(absl::string_view /*path*/, Capacity* capacity) override {
    const int64_t total = TotalSize();
    capacity->counters[2].Clear();
    capacity->counters[2].set_low(0);
    capacity->counters[1].Clear();
    capacity->counters[1].set_low(static_cast<uint64_t>(total));
    capacity->counters[0] = capacity->counters[1];
    return absl::OkStatus();
  }

  bool GetCapacity(const char* /*path*/, int64_t* first, int64_t* second, int64_t* third) override {
    // Rounds up to whole KiB: 0 bytes give 0, 1 byte gives 1 and 1025 bytes give 2.
    const int64_t kibibytes = (TotalSize() + 1023) / 1024;
    *first = kibibytes;
    *second = kibibytes;
    *third = 0;
    return true;
  }

  absl::Status SetStat(absl::string_view path, tech::file::StatMask mask,
                       const tech::file::StatProto& stat, const Options& /*options*/) override {
    // The mask is checked before the path, so an unsupported bit gives UNIMPLEMENTED even for a
    // missing file, and nothing is copied in part.
    const auto bits = static_cast<uint32_t>(mask);
    if ((bits & ~kSettableStatMask) != 0) {
      return util::UnimplementedError(absl::StrCat(
          "Unsupported property requested in SetStat mask: ", static_cast<int32_t>(mask)));
    }
    absl::MutexLock lock(&mutex_);
    tech::file::StatProto* stored = StoredStatLocked(std::string(path));
    if (stored == nullptr) return util::NotFoundError("Path not found");
    CopyMaskedFields(bits, stat, stored);
    return absl::OkStatus();
  }

  bool SetModificationTime(const char* path, time_t seconds) override {
    if (path == nullptr) return false;
    absl::MutexLock lock(&mutex_);
    tech::file::StatProto* stored = StoredStatLocked(path);
    if (stored == nullptr) return false;
    stored->set_time_nanos(UnixNanosOfSeconds(seconds));
    return true;
  }

  bool SetProperties(const std::string& path, const PropertyRecord& properties,
                     FileOperation* op) override;

  absl::Status Add(const std::string& path, std::string bytes) {
    absl::MutexLock lock(&mutex_);
    // Inserting null first finds a taken path before new contents are allocated. The null is
    // replaced under the same lock, so other threads do not see it.
    auto [it, added] = files_.emplace(path, nullptr);
    if (!added) return util::AlreadyExistsError(absl::StrCat(path, " is already registered"));
    it->second = new FileContents(std::move(bytes));
    return absl::OkStatus();
  }

  absl::Status Remove(const std::string& path) {
    absl::MutexLock lock(&mutex_);
    const auto it = files_.find(path);
    if (it == files_.end()) return util::NotFoundError(absl::StrCat(path, " is not registered"));
    // Gives up the table's reference only; contents with open readers live on until the last
    // Close.
    UnrefLocked(it->second);
    files_.erase(it);
    stats_.erase(path);
    return absl::OkStatus();
  }

  // For callers that do not hold the mutex, as in a reader's Close. Code that holds it must use
  // UnrefLocked, because absl::Mutex is not reentrant.
  void Release(FileContents* contents) {
    absl::MutexLock lock(&mutex_);
    UnrefLocked(contents);
  }

 private:
  FileContents* ContentsOf(const std::string& path) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    const auto it = files_.find(path);
    return it == files_.end() ? nullptr : it->second;
  }

  absl::Status OpenReaderLocked(const std::string& path, FileContents* contents,
                                const Options& options, File** file)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    File* reader = contents->NewReader(path);
    CHECK_GE(contents->refcount, 1) << "contents->refcount >= 1";
    ++contents->refcount;
    absl::Status opened = reader->Open(0, options);
    if (!opened.ok()) {
      // The table still has its reference, so the count cannot reach zero here. Discard stands in
      // for Close, which would lock the mutex a second time and hang.
      UnrefLocked(contents);
      static_cast<MemFileReader*>(reader)->Discard();
      return opened;
    }
    *file = reader;
    return absl::OkStatus();
  }

  void UnrefLocked(FileContents* contents) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    if (--contents->refcount == 0) delete contents;
  }

  tech::file::StatProto StatOfLocked(const std::string& path, const FileContents* contents)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    const auto stored = stats_.find(path);
    return stored != stats_.end() ? stored->second : DefaultMemFileStat(contents->Size());
  }

  // Returns the record to change, made from the default on first use, or null if the path is not
  // served. The pointer leads into stats_ and is good only while the mutex is held, since Remove
  // may erase the record.
  tech::file::StatProto* StoredStatLocked(const std::string& path)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    if (auto stored = stats_.find(path); stored != stats_.end()) return &stored->second;
    FileContents* contents = ContentsOf(path);
    if (contents == nullptr) return nullptr;
    return &stats_.emplace(path, DefaultMemFileStat(contents->Size())).first->second;
  }

  // Counts registered files only, not contents that readers alone keep alive. It takes the mutex
  // itself, so callers must not hold it.
  int64_t TotalSize() {
    absl::MutexLock lock(&mutex_);
    int64_t total = 0;
    for (const auto& [path, contents] : files_) total += contents->Size();
    return total;
  }

  absl::Mutex mutex_;
  std::map<std::string, FileContents*> files_ ABSL_GUARDED_BY(mutex_);
  std::map<std::string, tech::file::StatProto> stats_ ABSL_GUARDED_BY(mutex_);
};

absl::Status MemFileReader::Close(const Options& /*options*/) {
  mem_file_factory->Release(contents_);
  delete this;
  return absl::OkStatus();
}

// Turns the properties that are present into a record and a mask, then leaves locking and copying
// to SetStat; it must therefore run without the mutex. An absent property sets no bit and keeps
// its stored value.
bool MemFileFactory::SetProperties(const std::string& path, const PropertyRecord& properties,
                                   FileOperation* op) {
  tech::file::StatProto stat;
  uint32_t mask = 0;
  if (properties.owner) {
    stat.set_owner(*properties.owner);
    mask |= tech::file::STAT_OWNER;
  }
  if (properties.group) {
    stat.set_group(*properties.group);
    mask |= tech::file::STAT_GROUP;
  }
  if (properties.permissions) {
    // kUnsetCreationValue means the default mode, not "no change": it replaces an earlier 0600
    // with 0666.
    stat.set_permissions(*properties.permissions == static_cast<uint32_t>(kUnsetCreationValue)
                             ? kDefaultPermissions
                             : *properties.permissions);
    mask |= tech::file::STAT_PERMISSIONS;
  }
  if (properties.attributes) {
    SetStatProtoAttributes(*properties.attributes, &stat);
    // The three bits go together, so an attribute that is off in the new value is cleared and not
    // kept.
    mask |=
        tech::file::STAT_ATTRIBUTE_8 | tech::file::STAT_ATTRIBUTE_2 | tech::file::STAT_ATTRIBUTE_32;
  }
  // Nanoseconds win when both times are given. Seconds are converted, so 5 is stored as
  // 5,000,000,000.
  if (properties.time_nanos) {
    stat.set_time_nanos(*properties.time_nanos);
    mask |= tech::file::STAT_TIME_NANOS;
  } else if (properties.time_seconds) {
    stat.set_time_nanos(UnixNanosOfSeconds(*properties.time_seconds));
    mask |= tech::file::STAT_TIME_NANOS;
  }
  if (properties.string_13) {
    stat.set_string_13(*properties.string_13);
    mask |= tech::file::STAT_STRING_13;
  }
  if (properties.string_12) {
    stat.set_string_12(*properties.string_12);
    mask |= tech::file::STAT_STRING_12;
  }
  if (properties.string_25) {
    stat.set_string_25(*properties.string_25);
    mask |= tech::file::STAT_STRING_25;
  }
  if (properties.int32_18) {
    stat.set_int32_18(*properties.int32_18);
    mask |= tech::file::STAT_INT32_18;
  }
  if (properties.int32_19) {
    stat.set_int32_19(*properties.int32_19);
    mask |= tech::file::STAT_INT32_19;
  }
  if (properties.encryption_properties) {
    *stat.mutable_encryption_properties() = *properties.encryption_properties;
    mask |= tech::file::STAT_ENCRYPTION_PROPERTIES;
  }
  if (properties.content_properties) {
    *stat.mutable_content_properties() = *properties.content_properties;
    mask |= tech::file::STAT_CONTENT_PROPERTIES;
  }
  const absl::Status status =
      SetStat(path, static_cast<tech::file::StatMask>(mask), stat, DefaultOptions());
  if (op != nullptr) op->set_status(status);
  return status.ok();
}

MemFileFactory* RegisteredFactory() { return mem_file_factory; }

}  // namespace

VORA_REGISTER_MODULE_INITIALIZER(mem, RegisterMemFileFactory());
VORA_REGISTER_MODULE_INITIALIZER_SEQUENCE(file, mem);

std::string CanonicalMemFilePath(absl::string_view path) {
  if (!absl::StartsWith(path, kRoot)) {
    LOG(ERROR) << "Registering/unregistering memfile without /memfile/ prefix. " << path;
    return std::string(path);
  }
  std::string rest = CleanPath(path.substr(kRoot.size()));
  // A bare "/memfile" has no rest to clean; dropping "." keeps the root from becoming
  // "/memfile/.".
  if (rest == ".") rest.clear();
  return JoinPath(kRoot, rest);
}

absl::Status RegisterMemFile(absl::string_view path, std::string contents) {
  MemFileFactory* factory = RegisteredFactory();
  if (factory == nullptr) {
    return util::FailedPreconditionError("The in-memory file system is not registered yet");
  }
  // Stricter than the prefix test in CanonicalMemFilePath: "/memfile" alone and "/memfilex" pass
  // there but are refused here.
  if (!absl::StartsWith(path, "/memfile/")) {
    return util::InvalidArgumentError(absl::StrCat("Not an in-memory file path: ", path));
  }
  return factory->Add(CanonicalMemFilePath(path), std::move(contents));
}

absl::Status UnregisterMemFile(absl::string_view path) {
  MemFileFactory* factory = RegisteredFactory();
  if (factory == nullptr) {
    return util::FailedPreconditionError("The in-memory file system is not registered yet");
  }
  return factory->Remove(CanonicalMemFilePath(path));
}

void RegisterMemFileFactory() {
  // A second factory would start with an empty table, and open readers would then release their
  // contents under a different mutex from the one that guarded them.
  CHECK(mem_file_factory == nullptr)
      << "mem_file_factory already registered. Did you call InitOrvane already?";
  mem_file_factory = new MemFileFactory();
  FileFactory::Register(mem_file_factory, "mem-file");
}

}  // namespace file
