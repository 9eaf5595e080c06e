// A file factory that refuses every operation that would change which files exist or what they
// hold, with UNIMPLEMENTED.
#pragma once

#include <vector>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "file/base/file_factory.h"

namespace file {

class ReadOnlyFileFactory : public FileFactory {
 public:
  using FileFactory::BulkDelete;
  using FileFactory::BulkRename;

  absl::Status Rename(absl::string_view source, absl::string_view target,
                      const Options& options) override;
  absl::Status CreateDir(absl::string_view path, const Options& options) override;
  absl::Status Delete(absl::string_view path, const Options& options) override;
  absl::Status BulkDelete(const std::vector<absl::string_view>& paths,
                          std::vector<absl::Status>* statuses, const Options& options) override;
  absl::Status BulkRename(const std::vector<absl::string_view>& sources,
                          const std::vector<absl::string_view>& targets,
                          std::vector<absl::Status>* statuses, const Options& options) override;
};

}  // namespace file
