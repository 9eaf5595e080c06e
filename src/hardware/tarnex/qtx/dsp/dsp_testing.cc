#include "hardware/tarnex/qtx/dsp/dsp_testing.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include "absl/log/check.h"
#include "stand_ins/hyx/kernel_image.h"

namespace hardware::tarnex::qtx::testing {

MemoryFile::MemoryFile(const std::string& contents) : fd_(memfd_create("dsp_test", 0)) {
  PCHECK(fd_ >= 0);
  Write(contents);
}

MemoryFile::~MemoryFile() { close(fd_); }

void MemoryFile::Write(const std::string& contents) const {
  PCHECK(pwrite(fd_, contents.data(), contents.size(), 0) == static_cast<ssize_t>(contents.size()));
}

KernelLibrary::KernelLibrary(const std::vector<std::string>& functions)
    : KernelLibrary(stand_in::hyx::KernelLibraryImage(functions)) {}

KernelLibrary::KernelLibrary(std::string image)
    : image_(std::move(image)), record_{"test_kernel.lib", image_.data(), image_.size(), {}} {}

bool RuntimeIsLoaded() {
  void* const handle = dlopen("libhyx.so", RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

}  // namespace hardware::tarnex::qtx::testing
