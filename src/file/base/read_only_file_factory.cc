/*
 * Answers each changing operation with an UNIMPLEMENTED status and touches no storage. Single-path
 * calls share one helper that names the operation and the path, while the bulk calls also fill the
 * caller's status list, so that code reading results path by path sees the refusal too.
 */
#include "file/base/read_only_file_factory.h"

#include "absl/strings/str_cat.h"
#include "util/status.h"

namespace file {
namespace {

absl::Status Refused(absl::string_view operation, absl::string_view path) {
  return util::UnimplementedError(
      absl::StrCat(operation, " is not implemented for read-only filesystems: ", path));
}

}  // namespace

absl::Status ReadOnlyFileFactory::Rename(absl::string_view source, absl::string_view /*target*/,
                                         const Options& /*options*/) {
  // Only the source is named in the message.
  return Refused("Rename", source);
}

absl::Status ReadOnlyFileFactory::CreateDir(absl::string_view path, const Options& /*options*/) {
  return Refused("CreateDir", path);
}

absl::Status ReadOnlyFileFactory::Delete(absl::string_view path, const Options& /*options*/) {
  return Refused("Delete", path);
}

absl::Status ReadOnlyFileFactory::BulkDelete(const std::vector<absl::string_view>& paths,
                                             std::vector<absl::Status>* statuses,
                                             const Options& /*options*/) {
  absl::Status refused =
      util::UnimplementedError("BulkDelete is not implemented for read-only filesystems");
  // Gives one refusal per path and drops old entries. `statuses` must not be null. An empty
  // `paths` leaves the list empty, yet the call still returns the error.
  statuses->assign(paths.size(), refused);
  return refused;
}

absl::Status ReadOnlyFileFactory::BulkRename(const std::vector<absl::string_view>& sources,
                                             const std::vector<absl::string_view>& /*targets*/,
                                             std::vector<absl::Status>* statuses,
                                             const Options& /*options*/) {
  absl::Status refused =
      util::UnimplementedError("BulkRename is not implemented for read-only filesystems");
  statuses->assign(sources.size(), refused);
  return refused;
}

}  // namespace file
