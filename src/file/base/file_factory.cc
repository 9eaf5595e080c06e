// The base bodies of the file factory: every form built from the operations a factory supplies.
#include "file/base/file_factory.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/log/check.h"
#include "absl/log/log.h"
#include "absl/strings/str_cat.h"
#include "base/thread_context.h"
#include "file/base/factory_registry.h"
#include "file/base/path_functions.h"
#include "util/status.h"

namespace file {
namespace {

// Runs `per_path(i, op)` for each path in order and fills one result per path. With a caller's
// operation, each path gets a private copy of it with a clear status, and the first failing
// path's copy goes back to the caller.
template <typename PerPath>
bool EachPathWithPrivateOperation(const std::vector<std::string>& paths, std::vector<bool>* results,
                                  FileOperation* op, PerPath per_path) {
  // Lets the loop fill a vector even when the caller wants no results.
  std::vector<bool> own_results;
  if (results == nullptr) results = &own_results;
  results->clear();
  bool all = true;
  for (size_t i = 0; i < paths.size(); ++i) {
    FileOperation private_op;
    if (op != nullptr) {
      // The copy keeps the caller's settings, while the cleared status ensures that an earlier
      // error is not taken for this path's.
      private_op.CopyFrom(*op);
      private_op.ClearStatus();
    }
    const bool ok = per_path(i, op == nullptr ? nullptr : &private_op);
    results->push_back(ok);
    // `all` is still true only up to the first failure, so this must run before `all` is updated.
    // Later failures show in `results` alone, and when all paths succeed the caller's operation is
    // left untouched.
    if (!ok && all && op != nullptr) op->CopyFrom(private_op);
    all = all && ok;
  }
  // True for an empty list, with `results` left empty.
  return all;
}

// Joining mask values with "|" yields an int, which C++ does not convert back to the enum by
// itself.
tech::file::StatMask Mask(int bits) { return static_cast<tech::file::StatMask>(bits); }

}  // namespace

// The base body can open a file only with default creation settings. Null and empty `attributes`
// both count as unset; any other setting is logged and refused with null, rather than opening the
// file without it.
File* FileFactory::Open(const char* path, const char* mode, int permissions, int group,
                        const char* attributes) {
  if (permissions == kUnsetCreationValue && group == kUnsetCreationValue &&
      (attributes == nullptr || *attributes == '\0')) {
    return Open(path, mode);
  }
  LOG(ERROR) << "Cannot set group or attributes/permissions for file \""
             << (path == nullptr ? "" : path) << "\"; this is probably due to a restriction of the "
             << "file system";
  return nullptr;
}

// Unpacks the record into the form above, so a record with nothing set ends in the plain Open.
File* FileFactory::Open(const char* path, const char* mode, const CreationRecord& creation) {
  return Open(path, mode, creation.permissions, creation.group, creation.attributes.c_str());
}

// ExtendedMatchCore does the work and reports only a bool, so a failure is recorded as an unknown
// error without a message.
bool FileFactory::ExtendedMatch(const char* pattern, std::vector<std::string>* matches, int flags,
                                FileOperation* op) {
  if (ExtendedMatchCore(pattern, matches, flags, op)) return true;
  RecordStatus(util::UnknownError(""), op);
  return false;
}

// With a mask of 0 only names are appended and `stats` is left alone. Otherwise one stat is
// appended per name, in the same order, and a single file that cannot be read by the base BulkStat
// fails the whole call.
bool FileFactory::MatchStat(const absl::string_view& pattern,
                            std::vector<std::string>* append_matches, std::vector<FileStat>* stats,
                            int flags, int stat_mask, FileOperation* op) {
  CHECK(append_matches != nullptr);
  CHECK(stats != nullptr);
  // A string_view need not end in a null character, which c_str() below supplies.
  const std::string text = pattern.data() == nullptr ? std::string() : std::string(pattern);
  if (stat_mask == 0) return ExtendedMatch(text.c_str(), append_matches, flags, op);
  // Names and stats are gathered in local vectors first, so when a match or stat fails here the
  // caller's vectors have gained nothing.
  std::vector<std::string> names;
  if (!ExtendedMatch(text.c_str(), &names, flags, op)) return false;
  std::vector<bool> results;
  std::vector<FileStat> found;
  if (!BulkStat(names, &results, &found, op)) return false;
  for (std::string& name : names) append_matches->push_back(std::move(name));
  for (FileStat& stat : found) stats->push_back(std::move(stat));
  return true;
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the interface lets overrides keep it.
absl::Status FileFactory::Match(absl::string_view pattern, StatCallback callback,
                                const Options& options) {
  // Carries the options into MatchStat and brings back the status if that fails.
  const std::unique_ptr<FileOperation> op = NewFileOperation(options);
  const tech::file::MatchOptions& match = options.match_options();
  // Packs three options into bits 0, 1 and 2: a leading-dot match together with bool_3 gives 1 | 4
  // = 5.
  const int flags =
      (match.match_leading_dot() ? 1 : 0) | (match.bool_2() ? 2 : 0) | (match.bool_3() ? 4 : 0);
  const int stat_mask = static_cast<int>(static_cast<uint32_t>(options.stat_options().stat_mask()));
  std::vector<std::string> names;
  std::vector<FileStat> stats;
  // Matching completes before the first callback, so a failed match calls back for no name at all.
  if (!MatchStat(pattern, &names, &stats, flags, stat_mask, op.get())) return op->status();
  const FileStat empty;
  bool stop = false;
  for (size_t i = 0; i < names.size() && !stop; ++i) {
    // With a mask of 0 MatchStat leaves `stats` empty, so stats[i] must not be read and the shared
    // empty record is passed instead. Setting `stop` ends the loop before the next name, and the
    // result is still OK.
    callback(names[i], stat_mask == 0 ? &empty : &stats[i], &stop);
  }
  return absl::OkStatus();
}

// Wraps the status form with the operation's Start and Finish. The status is set only on failure,
// and always before Finish. The lookup itself runs with the default options, not with any from
// `op`.
bool FileFactory::Stat(const char* path, FileStat* stat, FileOperation* op) {
  if (op != nullptr) op->Start("Stat", path == nullptr ? "" : path);
  const absl::Status status =
      Stat(absl::string_view(path == nullptr ? "" : path), stat, DefaultOptions());
  if (op != nullptr) {
    if (!status.ok()) op->set_status(status);
    op->Finish();
  }
  return status.ok();
}

absl::Status FileFactory::Stat(absl::string_view path, FileStat* stat, const Options& options) {
  tech::file::StatProto record;
  // The type of the second argument selects the StatProto overload, which a factory supplies. A
  // null `stat` is passed on as null and skips the conversion; on failure `*stat` is left
  // unchanged.
  absl::Status status = Stat(path, stat == nullptr ? nullptr : &record, options);
  if (status.ok() && stat != nullptr) StatProtoToFileStat(record, stat);
  return status;
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the interface lets overrides keep it.
void FileFactory::MatchAsync(const char* pattern, AsyncDone /*done*/) {
  // Ends the process, so `done` is never called. A factory that is to be used this way must
  // override the method.
  LOG(FATAL) << "MatchAsync not supported on files like: " << (pattern == nullptr ? "" : pattern);
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the interface lets overrides keep it.
void FileFactory::StatAsync(const char* path, AsyncDone /*done*/) {
  LOG(FATAL) << "StatAsync not supported on files like: " << (path == nullptr ? "" : path);
}

// Treats a directory like any other path and hands it to Delete, with the same bracket of Start,
// set_status and Finish as Stat.
bool FileFactory::DeleteDir(const std::string& path, FileOperation* op) {
  if (op != nullptr) op->Start("DeleteDir", path);
  const absl::Status status = Delete(path, DefaultOptions());
  if (op != nullptr) {
    if (!status.ok()) op->set_status(status);
    op->Finish();
  }
  return status.ok();
}

// Fails for every source unless a factory overrides it. The forms below that take integers or
// SnapshotOptions end here.
bool FileFactory::Snapshot(const char* source, const char* /*target*/, int /*a*/, int /*b*/) {
  LOG(ERROR) << "Snapshot() not implemented for " << (source == nullptr ? "" : source);
  return false;
}

// The plain form reports only a bool, so a failure is recorded as an unknown error without a
// message.
bool FileFactory::Snapshot(const char* source, const char* target, int a, int b,
                           FileOperation* op) {
  if (Snapshot(source, target, a, b)) return true;
  RecordStatus(util::UnknownError(""), op);
  return false;
}

// Reduces the options to their two integer fields. Without an operation it calls the plain form
// directly, so no status is recorded.
bool FileFactory::Snapshot(const char* source, const char* target,
                           const tech::file::SnapshotOptions& options, FileOperation* op) {
  if (op == nullptr) return Snapshot(source, target, options.int32_3(), options.int32_4());
  return Snapshot(source, target, options.int32_3(), options.int32_4(), op);
}

// Independent of the forms above: overriding those does not make this one work.
absl::Status FileFactory::Snapshot(absl::string_view source, absl::string_view /*target*/,
                                   const Options& /*options*/) {
  return util::UnimplementedError(
      absl::StrCat("New-style Snapshot() not implemented for ", source));
}

bool FileFactory::BulkStat(const std::vector<std::string>& paths, std::vector<bool>* results,
                           std::vector<FileStat>* stats, FileOperation* op) {
  CHECK(results != nullptr);
  CHECK(stats != nullptr);
  // Sized before the loop so that each path has its own slot. A path that fails keeps its slot,
  // and stats[i] and results[i] both belong to paths[i].
  stats->assign(paths.size(), FileStat());
  const bool all =
      EachPathWithPrivateOperation(paths, results, op, [&](size_t i, FileOperation* path_op) {
        return Stat(paths[i].c_str(), &(*stats)[i], path_op);
      });
  return all;
}

// The null operation means that the outcome is seen only through the return value and `results`.
bool FileFactory::BulkDelete(const std::vector<std::string>& paths, std::vector<bool>* results) {
  return BulkDelete(paths, results, nullptr);
}

// Unlike the other bulk forms that take an operation, this one gives the paths no private copies:
// it derives the options from `op` once and shares them. A failure does not stop the loop, and
// `results` may be null.
bool FileFactory::BulkDelete(const std::vector<std::string>& paths, std::vector<bool>* results,
                             FileOperation* op) {
  const Options options = OptionsFromOperation(op);
  // Declared in this order because locals are destroyed in reverse: the scope ends while the
  // context it was given still exists.
  std::unique_ptr<ThreadContext> context;
  std::unique_ptr<ScopedThreadContext> scope;
  if (op != nullptr) {
    context.reset(NewThreadContextForOperation(op));
    scope = std::make_unique<ScopedThreadContext>(*context);
  }
  std::vector<bool> own_results;
  if (results == nullptr) results = &own_results;
  results->clear();
  bool all = true;
  for (const std::string& path : paths) {
    const absl::Status status = ResolvingDelete(path, options);
    // Keeps the first failure. A bad status that `op` already had on entry is kept too, since
    // nothing clears it here.
    if (!status.ok() && op != nullptr && op->status().ok()) op->set_status(status);
    results->push_back(status.ok());
    all = all && status.ok();
  }
  return all;
}

// Supplies an operation of its own and demands that both the result and that operation's status
// are good.
bool FileFactory::BulkDeleteDir(const std::vector<std::string>& paths, std::vector<bool>* results) {
  FileOperation op;
  return BulkDeleteDir(paths, results, &op) && op.status().ok();
}

// Each path gets a private operation, so the error that reaches `op` is that of the first path to
// fail.
bool FileFactory::BulkDeleteDir(const std::vector<std::string>& paths, std::vector<bool>* results,
                                FileOperation* op) {
  return EachPathWithPrivateOperation(paths, results, op, [&](size_t i, FileOperation* path_op) {
    return ResolvingDeleteDir(paths[i].c_str(), path_op);
  });
}

// The local operation takes the first error and is then dropped; callers who need it use the form
// below.
bool FileFactory::BulkSetAttributes(const std::vector<std::string>& paths, uint32_t attributes,
                                    std::vector<bool>* results) {
  FileOperation op;
  return BulkSetAttributes(paths, attributes, results, &op);
}

bool FileFactory::BulkSetAttributes(const std::vector<std::string>& paths, uint32_t attributes,
                                    std::vector<bool>* results, FileOperation* op) {
  return EachPathWithPrivateOperation(paths, results, op, [&](size_t i, FileOperation* path_op) {
    return ResolvingSetAttributes(paths[i].c_str(), attributes, path_op);
  });
}

// The first error stays in the local operation, so callers see only the bools.
bool FileFactory::BulkSetPermissions(const std::vector<std::string>& paths, int mode,
                                     std::vector<bool>* results) {
  FileOperation op;
  return EachPathWithPrivateOperation(paths, results, &op, [&](size_t i, FileOperation* path_op) {
    return ResolvingSetPermissions(paths[i].c_str(), static_cast<uint32_t>(mode), path_op);
  });
}

// ResolvingSetOwner is called without an operation, so the helper gets null and makes no private
// copies.
bool FileFactory::BulkSetOwner(const std::vector<std::string>& paths, const char* owner,
                               std::vector<bool>* results) {
  return EachPathWithPrivateOperation(paths, results, nullptr, [&](size_t i, FileOperation*) {
    return ResolvingSetOwner(paths[i].c_str(), owner);
  });
}

bool FileFactory::BulkSetGroup(const std::vector<std::string>& paths, const char* group,
                               std::vector<bool>* results) {
  FileOperation op;
  return EachPathWithPrivateOperation(paths, results, &op, [&](size_t i, FileOperation* path_op) {
    return ResolvingSetGroup(paths[i].c_str(), group, path_op);
  });
}

// Passes `op` on as it is; with null, each path is handled without an operation.
bool FileFactory::BulkSetProperties(const std::vector<std::string>& paths,
                                    const PropertyRecord& properties, std::vector<bool>* results,
                                    FileOperation* op) {
  return EachPathWithPrivateOperation(paths, results, op, [&](size_t i, FileOperation* path_op) {
    return ResolvingSetProperties(paths[i].c_str(), properties, path_op);
  });
}

// Asks for a match of the escaped path, so wildcard characters in a file name stand for
// themselves: "/a*" is searched as "/a\*" and does not find "/ab".
bool FileFactory::Exists(const char* path, FileOperation* op) {
  const absl::string_view text = path == nullptr ? "" : path;
  const std::string pattern = EscapeForMatch(text);
  std::vector<std::string> matches;
  // The return value is not used: only a name in `matches` counts, so a failed match that found
  // nothing reads as "does not exist".
  ResolvingExtendedMatch(pattern.c_str(), &matches, 0, op);
  for (const std::string& match : matches) {
    // Requires the exact name, so a match reported under another spelling does not count.
    if (match == text) return true;
  }
  return false;
}

// The record carries the new owner and the mask names the one field to change. A null owner is
// sent as an empty string, not skipped as a null group is in SetGroup.
bool FileFactory::SetOwner(const char* path, const char* owner) {
  tech::file::StatProto stat;
  stat.set_owner(owner == nullptr ? "" : owner);
  const absl::Status status =
      SetStat(path == nullptr ? "" : path, Mask(tech::file::STAT_OWNER), stat, DefaultOptions());
  RecordStatus(status, nullptr);
  return status.ok();
}

bool FileFactory::SetAttributes(const char* path, uint32_t attributes) {
  return SetAttributes(path, attributes, nullptr);
}

// Three outcomes: the default value is logged and reported as success without touching the file,
// an unsupported value is refused, and anything else goes to SetStat.
bool FileFactory::SetAttributes(const char* path, uint32_t attributes, FileOperation* op) {
  const char* shown = path == nullptr ? "(null)" : path;
  if (attributes == kDefaultAttributes) {
    LOG(INFO) << "Ignored attempts to set \"" << shown << "\" to default "
              << " attributes";
    return true;
  }
  // If SupportedAttributes does not return the value unchanged, the whole request is refused
  // before SetStat, so no part of it is applied.
  if (SupportedAttributes(attributes) != attributes) {
    RecordStatus(util::InvalidArgumentError(absl::StrCat(
                     "Cannot set \"", shown, "\" with unsupported attributes: ", attributes)),
                 op);
    return false;
  }
  tech::file::StatProto stat;
  SetStatProtoAttributes(attributes, &stat);
  // The mask names all three attribute fields, whichever of them `attributes` holds.
  const absl::Status status =
      SetStat(path == nullptr ? "" : path,
              Mask(tech::file::STAT_ATTRIBUTE_8 | tech::file::STAT_ATTRIBUTE_2 |
                   tech::file::STAT_ATTRIBUTE_32),
              stat, DefaultOptions());
  RecordStatus(status, op);
  return status.ok();
}

bool FileFactory::SetPermissions(const char* path, int mode) {
  return SetPermissions(path, mode, nullptr);
}

// Places the mode in a record of which only the permissions are named in the mask. No range check
// is made here: a negative mode would wrap to a large unsigned value.
bool FileFactory::SetPermissions(const char* path, int mode, FileOperation* op) {
  tech::file::StatProto stat;
  stat.set_permissions(static_cast<uint32_t>(mode));
  const absl::Status status = SetStat(path == nullptr ? "" : path,
                                      Mask(tech::file::STAT_PERMISSIONS), stat, DefaultOptions());
  RecordStatus(status, op);
  return status.ok();
}

bool FileFactory::SetGroup(const char* path, const char* group) {
  return SetGroup(path, group, nullptr);
}

// A null or empty group means "leave it alone" and counts as success, so `op` receives no status
// in that case.
bool FileFactory::SetGroup(const char* path, const char* group, FileOperation* op) {
  if (group == nullptr || *group == '\0') {
    LOG(INFO) << "Ignored attempts to set \"" << (path == nullptr ? "(null)" : path)
              << "\" to default "
              << "group";
    return true;
  }
  tech::file::StatProto stat;
  stat.set_group(group);
  const absl::Status status =
      SetStat(path == nullptr ? "" : path, Mask(tech::file::STAT_GROUP), stat, DefaultOptions());
  RecordStatus(status, op);
  return status.ok();
}

}  // namespace file
