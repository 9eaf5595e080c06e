#include "file/base/bulk.h"

#include <utility>
#include <vector>

#include "file/base/file_factory.h"

namespace file {
namespace {

absl::Status FirstFailure(const std::vector<absl::Status>& statuses) {
  for (const absl::Status& status : statuses) {
    if (!status.ok()) return status;
  }
  return absl::OkStatus();
}

}  // namespace

absl::Status BulkRunN(std::vector<absl::Status>* statuses, std::function<absl::Status(int)> op) {
  const int n = static_cast<int>(statuses->size());
  for (int i = 0; i < n; ++i) (*statuses)[i] = op(i);
  return FirstFailure(*statuses);
}

absl::Status FileFactory::BulkStat(const std::vector<absl::string_view>& paths,
                                   std::vector<absl::Status>* statuses,
                                   std::vector<FileStat>* stats, const Options& options) {
  statuses->assign(paths.size(), absl::OkStatus());
  stats->assign(paths.size(), FileStat());
  return BulkRunN(statuses, [&](int i) { return Stat(paths[i], &(*stats)[i], options); });
}

absl::Status FileFactory::BulkOpen(const std::vector<absl::string_view>& paths,
                                   absl::string_view mode, std::vector<absl::Status>* statuses,
                                   std::vector<File*>* files, const Options& options) {
  statuses->assign(paths.size(), absl::OkStatus());
  files->assign(paths.size(), nullptr);
  return BulkRunN(statuses, [&](int i) { return Open(paths[i], mode, &(*files)[i], options); });
}

absl::Status FileFactory::BulkSetStat(const std::vector<absl::string_view>& paths,
                                      tech::file::StatMask mask, const tech::file::StatProto& stat,
                                      std::vector<absl::Status>* statuses, const Options& options) {
  statuses->assign(paths.size(), absl::OkStatus());
  return BulkRunN(statuses, [&](int i) { return SetStat(paths[i], mask, stat, options); });
}

}  // namespace file
