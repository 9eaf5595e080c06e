/*
 * Maps files read-only into named regions and hands out pointers to them. Create maps the main
 * model, MapFile adds or replaces a region, and the lookups return pointers into the map's own
 * entries. Each entry owns its mapping and descriptor until it is replaced or the context is
 * destroyed, so addresses taken from it must not be used after that.
 */
#include "platforms/tarpon/nnapi/corvax_context.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/status.h"

namespace platforms::tarpon::nnapi {

CorvaxContextNnapiCustomOp::CorvaxContextNnapiCustomOp() : TfLiteExternalContext() {
  type = kCorvaxExternalContext;
  Refresh = nullptr;
}

CorvaxContextNnapiCustomOpInternal::CorvaxContextNnapiCustomOpInternal() {
  regions_.max_load_factor(1.0f);
}

std::unique_ptr<CorvaxContextNnapiCustomOpInternal> CorvaxContextNnapiCustomOpInternal::Create(
    const std::string& model_path) {
  // The constructor is private, so std::make_unique cannot reach it.
  std::unique_ptr<CorvaxContextNnapiCustomOpInternal> context(
      new CorvaxContextNnapiCustomOpInternal);
  if (!context->MapFile(kMainModelRegion, model_path).ok()) return nullptr;
  return context;
}

CorvaxContextNnapiCustomOpInternal::~CorvaxContextNnapiCustomOpInternal() {
  for (const auto& [name, allocation] : regions_) Release(allocation);
}

void CorvaxContextNnapiCustomOpInternal::Release(const MappedAllocation& allocation) {
  munmap(const_cast<void*>(allocation.region.address), allocation.region.size_in_bytes);
  if (allocation.fd != -1) close(allocation.fd);
}

absl::Status CorvaxContextNnapiCustomOpInternal::MapFile(const std::string& name,
                                                         const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return util::FailedPreconditionError("Cannot open file");
  struct stat status;
  void* address = MAP_FAILED;
  // mmap rejects a length of 0, so an empty file takes the same error path as a failed mapping.
  if (fstat(fd, &status) == 0 && status.st_size > 0) {
    address = mmap(nullptr, status.st_size, PROT_READ, MAP_SHARED, fd, 0);
  }
  if (address == MAP_FAILED) {
    // No region owns the descriptor yet, so it would leak if not closed here.
    close(fd);
    return util::FailedPreconditionError("Cannot mmap file");
  }
  const MappedAllocation allocation{
      .fd = fd,
      .region = {.address = address, .size_in_bytes = static_cast<size_t>(status.st_size)}};
  // The earlier region is released only once the new mapping exists, so a failed MapFile leaves it
  // usable. The entry is overwritten in place: pointers to it stay valid but now show the new
  // address.
  if (const auto earlier = regions_.find(name); earlier != regions_.end()) {
    Release(earlier->second);
    earlier->second = allocation;
  } else {
    regions_.emplace(name, allocation);
  }
  return absl::OkStatus();
}

bool CorvaxContextNnapiCustomOpInternal::GetMemoryRegion(const std::string& name,
                                                         const MemoryRegion** region) const {
  const MappedAllocation* allocation = nullptr;
  if (!GetAllocation(name, &allocation)) return false;
  *region = &allocation->region;
  return true;
}

bool CorvaxContextNnapiCustomOpInternal::GetAllocation(const std::string& name,
                                                       const MappedAllocation** allocation) const {
  const auto found = regions_.find(name);
  if (found == regions_.end()) return false;
  *allocation = &found->second;
  return true;
}

}  // namespace platforms::tarpon::nnapi
