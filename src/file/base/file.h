// An open file. The factory that opens one hands it to the caller, who ends it with Close.
#pragma once

#include <cstdint>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "file/base/options.pb.h"

namespace file {

class File {
 public:
  explicit File(absl::string_view name) : name_(name) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  const std::string& name() const { return name_; }

  // Readies a file that its factory has just made. `flags` is 0 for every file of this library.
  virtual absl::Status Open(int flags, const Options& options) = 0;

  // Reads up to `length` bytes at the current position into `buffer` and moves past them.
  // Returns how many were read, 0 at the end of the file.
  virtual absl::StatusOr<int64_t> Read(void* buffer, int64_t length) = 0;

  // Ends the file and deletes it, whatever the status says.
  virtual absl::Status Close(const Options& options) = 0;

 protected:
  virtual ~File() = default;

 private:
  const std::string name_;
};

}  // namespace file
