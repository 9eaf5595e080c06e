#include "hardware/tarnex/qtx/dsp/hyx_buffer_pool.h"

#include <sys/stat.h>

#include <optional>
#include <utility>

#include "absl/log/log.h"
#include "hardware/tarnex/lintel/software/hyx/capi/hyx_capi_loader.h"
#include "util/status.h"
#include "util/status_macros.h"

namespace hardware::tarnex::qtx {
namespace {

using hyx::HyxCapi;

absl::StatusOr<ScopedHyxObject<HyxCapi_Buffer>> Import(HyxCapi_Device* device,
                                                       HyxCapi_BufferOptions* options,
                                                       const HyxBufferDescriptor& descriptor) {
  if (const int* fd = std::get_if<int>(&descriptor.source)) {
    return CreateScopedHyxObject(HyxCapi().HyxCapi_ImportBufferFromFd, device, options, *fd,
                                 descriptor.size_bytes);
  }
  if (void* const* address = std::get_if<void*>(&descriptor.source)) {
    return CreateScopedHyxObject(HyxCapi().HyxCapi_ImportBufferFromHostAddress, device, options,
                                 *address, descriptor.size_bytes);
  }
  return util::InvalidArgumentError("An imported buffer cannot be imported again.");
}

}  // namespace

absl::StatusOr<ScopedHyxObject<HyxCapi_Buffer>> ImportHyxBuffer(
    HyxCapi_Device* device, const HyxBufferDescriptor& descriptor) {
  VORA_ASSIGN_OR_RETURN(ScopedHyxObject<HyxCapi_BufferOptions> options,
                        CreateScopedHyxObject(HyxCapi().HyxCapi_CreateBufferOptions));
  HyxCapi().HyxCapi_BufferOptions_SetAccessType(options.get(), descriptor.access_type);
  VORA_ASSIGN_OR_RETURN(ScopedHyxObject<HyxCapi_Buffer> buffer,
                        Import(device, options.get(), descriptor));
  if (HyxCapi().HyxCapi_Buffer_Map(buffer.get()) != 0) {
    return util::InternalError("Failed to map buffer.");
  }
  return buffer;
}

bool HyxBufferPool::Key::operator==(const Key& other) const {
  return source == other.source && size_bytes == other.size_bytes &&
         access_type == other.access_type && reusable == other.reusable &&
         file_device == other.file_device && inode == other.inode;
}

bool HyxBufferPool::MakeKey(const HyxBufferDescriptor& descriptor, Key& key) {
  key = {
      descriptor.source, descriptor.size_bytes, descriptor.access_type, descriptor.reusable, 0, 0};
  const int* fd = std::get_if<int>(&descriptor.source);
  if (fd == nullptr) return true;
  struct stat status;
  if (fstat(*fd, &status) != 0) {
    VLOG(2) << "Failed to get fd status.";
    return false;
  }
  key.file_device = status.st_dev;
  key.inode = status.st_ino;
  return true;
}

absl::StatusOr<HyxCapi_Buffer*> HyxBufferPool::GetBuffer(HyxCapi_Device* device,
                                                         const HyxBufferDescriptor& descriptor) {
  if (HyxCapi_Buffer* const* imported = std::get_if<HyxCapi_Buffer*>(&descriptor.source)) {
    return *imported;
  }
  Key key;
  const bool identified = MakeKey(descriptor, key);

  if (descriptor.reusable && identified) {
    if (const auto found = index_.find(key); found != index_.end()) {
      entries_.splice(entries_.begin(), entries_, found->second);
      return found->second->buffer.get();
    }
  }

  VORA_ASSIGN_OR_RETURN(ScopedHyxObject<HyxCapi_Buffer> buffer,
                        ImportHyxBuffer(device, descriptor));
  if (capacity_ > 0 && entries_.size() >= capacity_) EvictLeastRecentlyUsed();
  entries_.push_front(Entry{key, std::move(buffer)});
  if (identified) index_.insert_or_assign(key, entries_.begin());
  return entries_.front().buffer.get();
}

void HyxBufferPool::EvictLeastRecentlyUsed() {
  const auto last = std::prev(entries_.end());
  if (const auto found = index_.find(last->key); found != index_.end() && found->second == last) {
    index_.erase(found);
  }
  entries_.erase(last);
  VLOG(2) << "The hyx buffer pool is full. Removed the least recently used buffer.";
}

void HyxBufferPool::Clear() {
  index_.clear();
  entries_.clear();
}

}  // namespace hardware::tarnex::qtx
