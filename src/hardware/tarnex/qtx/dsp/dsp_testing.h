// What the tests of the DSP client share. They run on the stand-in runtime, loaded at run time.
#pragma once

#include <string>
#include <vector>

#include "base/embedded_file.h"

namespace hardware::tarnex::qtx::testing {

// A file in memory that holds `contents`, closed at destruction.
class MemoryFile {
 public:
  explicit MemoryFile(const std::string& contents);
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  int fd() const { return fd_; }
  void Write(const std::string& contents) const;

 private:
  int fd_;
};

// A kernel library image that defines `functions`, with its record.
class KernelLibrary {
 public:
  explicit KernelLibrary(const std::vector<std::string>& functions);
  explicit KernelLibrary(std::string image);
  KernelLibrary(const KernelLibrary&) = delete;
  KernelLibrary& operator=(const KernelLibrary&) = delete;

  const EmbeddedFile& record() const { return record_; }

 private:
  std::string image_;
  EmbeddedFile record_;
};

// Whether the runtime's library is loaded in the process.
bool RuntimeIsLoaded();

}  // namespace hardware::tarnex::qtx::testing
