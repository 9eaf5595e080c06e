// Buffer options and buffers. Imports alias the caller's memory and never copy it.
#include <sys/mman.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "stand_ins/hyx/entry_points.h"
#include "stand_ins/hyx/objects.h"

using namespace hyx_stand_in;  // NOLINT(google-build-using-namespace): the entry points are global.

namespace {

// Registers a buffer over `memory` for `device`, or reports why not.
int AddBuffer(Objects& objects, HyxCapi_Device* device, HyxCapi_BufferOptions* options_handle,
              std::unique_ptr<Buffer> buffer, HyxCapi_Buffer** out) {
  // The caller must hold the lock on objects. An unknown device or options handle gives kFailed
  // here, not kBadHandle.
  const std::shared_ptr<BufferOptions> options = objects.Find<BufferOptions>(options_handle);
  if (objects.Find<Device>(device) == nullptr || options == nullptr) return kFailed;
  buffer->device = Objects::Key(device);
  // Copied by value at creation, so setting another access type on the options later does not
  // change this buffer.
  buffer->access_type = options->access_type;
  return Create(objects, std::shared_ptr<Buffer>(std::move(buffer)), out);
}

// Maps `size` bytes of `fd` shared, so that the buffer sees every later write to the file and
// holds the file for as long as it lives.
std::unique_ptr<Buffer> MapDescriptor(int fd, uint32_t size) {
  struct stat status;
  // Touching mapped pages beyond the end of a file raises SIGBUS, so a file shorter than the
  // request is refused: 4096 bytes cannot back a size of 5000. fstat also catches an invalid
  // descriptor, and mmap would reject a length of 0.
  if (size == 0 || fstat(fd, &status) != 0 || status.st_size < static_cast<off_t>(size)) {
    return nullptr;
  }
  void* const mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapping == MAP_FAILED) return nullptr;
  auto buffer = std::make_unique<Buffer>();
  buffer->host = static_cast<uint8_t*>(mapping);
  buffer->size = size;
  // Marks memory that was mapped here, in contrast to an imported host address, which belongs to
  // the caller.
  buffer->owns_mapping = true;
  return buffer;
}

}  // namespace

int HyxCapi_CreateBufferOptions(HyxCapi_BufferOptions** out) {
  if (Fails(__func__)) return FailureResult();
  const Locked objects;
  return Create(*objects, std::make_shared<BufferOptions>(), out);
}

int HyxCapi_ReleaseBufferOptions(HyxCapi_BufferOptions* options) {
  return Release<BufferOptions>(__func__, options);
}

int HyxCapi_BufferOptions_SetAccessType(HyxCapi_BufferOptions* handle, uint32_t access_type) {
  // The call's name and its argument as text decide whether it is made to fail, before any lock is
  // taken or handle looked up.
  if (Fails(__func__, std::to_string(access_type))) return FailureResult();
  const Locked objects;
  const std::shared_ptr<BufferOptions> options = objects->Find<BufferOptions>(handle);
  if (options == nullptr) return kBadHandle;
  options->access_type = access_type;
  return kOk;
}

int HyxCapi_ImportBufferFromHostAddress(HyxCapi_Device* device, HyxCapi_BufferOptions* options,
                                        void* address, uint32_t size, HyxCapi_Buffer** out) {
  if (Fails(__func__, std::to_string(size))) return FailureResult();
  if (address == nullptr || size == 0) return kFailed;
  auto buffer = std::make_unique<Buffer>();
  // Only the pointer is kept, so the caller's memory must stay valid while the buffer is in use; a
  // flush reads from it.
  buffer->host = static_cast<uint8_t*>(address);
  buffer->size = size;
  const Locked objects;
  return AddBuffer(*objects, device, options, std::move(buffer), out);
}

int HyxCapi_ImportBufferFromFd(HyxCapi_Device* device, HyxCapi_BufferOptions* options, int fd,
                               uint32_t size, HyxCapi_Buffer** out) {
  if (Fails(__func__, std::to_string(fd) + " " + std::to_string(size))) return FailureResult();
  // The file is checked and mapped before the lock is taken, so other calls do not wait for these
  // system calls.
  std::unique_ptr<Buffer> buffer = MapDescriptor(fd, size);
  if (buffer == nullptr) return kFailed;
  const Locked objects;
  return AddBuffer(*objects, device, options, std::move(buffer), out);
}

int HyxCapi_Buffer_Map(HyxCapi_Buffer* handle) {
  if (Fails(__func__)) return FailureResult();
  const Locked objects;
  const std::shared_ptr<Buffer> buffer = objects->Find<Buffer>(handle);
  if (buffer == nullptr) return kBadHandle;
  // Mapping only sets a flag that Flush requires, since the host address is known from the import.
  // Mapping again changes nothing.
  buffer->mapped = true;
  return kOk;
}

int HyxCapi_Buffer_Flush(HyxCapi_Buffer* handle) {
  if (Fails(__func__)) return FailureResult();
  const Locked objects;
  const std::shared_ptr<Buffer> buffer = objects->Find<Buffer>(handle);
  if (buffer == nullptr) return kBadHandle;
  // A flush needs an earlier HyxCapi_Buffer_Map; without it, the previous snapshot stays as it
  // was.
  if (!buffer->mapped) return kUnmappedBuffer;
  // Takes a snapshot of the whole buffer, so host writes made after this call stay out of flushed
  // until the next flush. The explicit size keeps zero bytes in the data. Each flush makes a new
  // string, so a holder of the earlier one keeps its content unchanged.
  buffer->flushed = std::make_shared<const std::string>(reinterpret_cast<const char*>(buffer->host),
                                                        buffer->size);
  return kOk;
}

int HyxCapi_ReleaseBuffer(HyxCapi_Buffer* buffer) { return Release<Buffer>(__func__, buffer); }
