// Memory options, buffer options, buffers and the buffer factory.
#include <string>

#include "stand_ins/tarpon/runtime/kel.h"
#include "stand_ins/tarpon/runtime/objects.h"

using stand_in::tarpon::Failure;
using stand_in::tarpon::Memory;
using stand_in::tarpon::Ok;

namespace {

// Wraps `memory` in a new buffer that holds a share of it. The caller owns the buffer and gives it
// back through TarponApi2_Buffer_Free.
TarponApi2_Status Hand(std::shared_ptr<Memory> memory, size_t size, TarponApi2_Buffer** buffer) {
  auto* made = new TarponApi2_Buffer;
  made->memory = std::move(memory);
  made->size = size;
  *buffer = made;
  return Ok();
}

}  // namespace

extern "C" {

void TarponApi2_MemoryOptions_Free(TarponApi2_MemoryOptions* options) {
  // Entry points that return no status open with STAND_IN_RECORD, and those that return one open
  // with STAND_IN_ENTER.
  STAND_IN_RECORD();
  delete options;
}

// The copy has its own lifetime: it outlasts the original and needs its own
// TarponApi2_MemoryOptions_Free.
TarponApi2_MemoryOptions* TarponApi2_MemoryOptions_Dup(const TarponApi2_MemoryOptions* options) {
  STAND_IN_RECORD();
  return new TarponApi2_MemoryOptions(*options);
}

int32_t TarponApi2_MemoryOptions_GetLocation(const TarponApi2_MemoryOptions* options) {
  STAND_IN_RECORD();
  return options->location;
}

bool TarponApi2_MemoryOptions_IsReplicated(const TarponApi2_MemoryOptions* options) {
  STAND_IN_RECORD();
  return options->replicated;
}

// Host memory, then device memory, then replicated host memory.
TarponApi2_Status TarponApi2_BufferFactory_GetSupportedOptions(TarponApi2_BufferFactory*,
                                                               TarponApi2_MemoryOptions*** options,
                                                               int32_t* count) {
  // All three objects start from the defaults, and then one field is changed in the second and one
  // in the third. The caller receives both the array and the objects, which are released
  // separately.
  STAND_IN_ENTER();
  *count = 3;
  *options = new TarponApi2_MemoryOptions* [3] {
    new TarponApi2_MemoryOptions, new TarponApi2_MemoryOptions, new TarponApi2_MemoryOptions
  };
  (*options)[1]->location = kTarponApi2_MemoryLocationDevice;
  (*options)[2]->replicated = true;
  return Ok();
}

// Releases just the array. The objects it points to stay alive, so a caller can keep one beyond
// this call, and each goes through TarponApi2_MemoryOptions_Free.
void TarponApi2_BufferFactory_FreeSupportedOptions(TarponApi2_MemoryOptions** options) {
  STAND_IN_RECORD();
  delete[] options;
}

size_t TarponApi2_BufferFactory_GetBufferAlignment(const TarponApi2_BufferFactory* factory) {
  STAND_IN_RECORD();
  return factory->alignment;
}

// Stores the two settings for the caller to pass on. The import and allocation functions here
// accept such options but do not read them.
TarponApi2_Status TarponApi2_AllocateBufferOptions(bool firmware_accessible,
                                                   int32_t mapped_die_index,
                                                   TarponApi2_BufferOptions** options) {
  STAND_IN_ENTER();
  *options = new TarponApi2_BufferOptions;
  (*options)->firmware_accessible = firmware_accessible;
  (*options)->mapped_die_index = mapped_die_index;
  return Ok();
}

void TarponApi2_BufferOptions_Free(TarponApi2_BufferOptions* options) {
  STAND_IN_RECORD();
  delete options;
}

TarponApi2_Status TarponApi2_BufferFactory_ImportBufferByHostAddress(
    TarponApi2_BufferFactory*, const TarponApi2_BufferOptions*, void* address, size_t size,
    TarponApi2_Buffer** buffer) {
  STAND_IN_ENTER();
  // A range needs both an address and at least one byte. The refusal comes before any buffer is
  // made, so `*buffer` is left unwritten.
  if (address == nullptr || size == 0) return Failure(3, "Cannot import an empty host range.");
  return Hand(Memory::Alias(address, size), size, buffer);
}

TarponApi2_Status TarponApi2_BufferFactory_ImportBufferByFd(TarponApi2_BufferFactory*,
                                                            const TarponApi2_BufferOptions*,
                                                            int32_t, int fd, size_t size,
                                                            uint64_t offset,
                                                            TarponApi2_Buffer** buffer) {
  STAND_IN_ENTER();
  if (size == 0) return Failure(3, "Cannot import an empty buffer.");
  std::shared_ptr<Memory> memory = Memory::Map(fd, size, offset);
  // Map reports failure with null, which must be caught here, or Hand would make a buffer without
  // memory behind it.
  if (memory == nullptr) return Failure(3, "Cannot map descriptor " + std::to_string(fd) + ".");
  return Hand(std::move(memory), size, buffer);
}

// The memory options are ignored, so asking for device memory takes the same path as asking for
// host memory. Unlike the imports, this does not refuse a size of 0.
TarponApi2_Status TarponApi2_BufferFactory_AllocateBuffer(TarponApi2_BufferFactory*,
                                                          const TarponApi2_MemoryOptions*,
                                                          size_t size, TarponApi2_Buffer** buffer) {
  STAND_IN_ENTER();
  return Hand(Memory::Allocate(size), size, buffer);
}

// Behaves like TarponApi2_BufferFactory_AllocateBuffer; the buffer options and the extra integer
// have no effect.
TarponApi2_Status TarponApi2_BufferFactory_AllocateBuffer2(TarponApi2_BufferFactory*,
                                                           const TarponApi2_MemoryOptions*,
                                                           const TarponApi2_BufferOptions*,
                                                           size_t size, int32_t,
                                                           TarponApi2_Buffer** buffer) {
  STAND_IN_ENTER();
  return Hand(Memory::Allocate(size), size, buffer);
}

// The same allocation again, for callers that pass buffer options without the extra integer.
TarponApi2_Status TarponApi2_BufferFactory_AllocateBuffer3(TarponApi2_BufferFactory*,
                                                           const TarponApi2_MemoryOptions*,
                                                           const TarponApi2_BufferOptions*,
                                                           size_t size,
                                                           TarponApi2_Buffer** buffer) {
  STAND_IN_ENTER();
  return Hand(Memory::Allocate(size), size, buffer);
}

// A buffer may be freed while it is still mapped to the device. Its mapping is forgotten first,
// while the object can still be read.
void TarponApi2_Buffer_Free(TarponApi2_Buffer* buffer) {
  STAND_IN_RECORD();
  stand_in::tarpon::ForgetDeviceMapping(*buffer);
  delete buffer;
}

// This is the size given at import or allocation, not one rounded up to the factory's alignment.
size_t TarponApi2_Buffer_SizeBytes(const TarponApi2_Buffer* buffer) {
  STAND_IN_RECORD();
  return buffer->size;
}

// Does not touch the device mapping, so a buffer can be mapped to the host and to the device at
// once, in either order.
TarponApi2_Status TarponApi2_Buffer_MapToHost(TarponApi2_Buffer* buffer, void** address) {
  STAND_IN_ENTER();
  *address = buffer->data();
  return Ok();
}

// A `device_address` of 0 means unmapped, and the device functions below rely on that. Mapping
// twice without unmapping in between fails with code 9, the canonical failed precondition.
TarponApi2_Status TarponApi2_Buffer_MapToDevice(TarponApi2_Buffer* buffer) {
  STAND_IN_ENTER();
  if (buffer->device_address != 0) return Failure(9, "The buffer is mapped to the device already.");
  buffer->device_address = stand_in::tarpon::NextDeviceAddress(buffer->size);
  // The address is assigned before this call, so the mapping is noted with its final address.
  stand_in::tarpon::NoteDeviceMapping(*buffer);
  return Ok();
}

TarponApi2_Status TarponApi2_Buffer_UnmapFromDevice(TarponApi2_Buffer* buffer) {
  STAND_IN_ENTER();
  if (buffer->device_address == 0) return Failure(9, "The buffer is not mapped to the device.");
  // The mirror of mapping: the address is cleared only afterwards, so it is still in the buffer
  // when the mapping is forgotten.
  stand_in::tarpon::ForgetDeviceMapping(*buffer);
  buffer->device_address = 0;
  return Ok();
}

bool TarponApi2_Buffer_IsMappedToDevice(const TarponApi2_Buffer* buffer) {
  STAND_IN_RECORD();
  return buffer->device_address != 0;
}

// Succeeds without looking at the buffer, so it does not matter whether it is mapped.
TarponApi2_Status TarponApi2_Buffer_FlushCache(TarponApi2_Buffer*) {
  STAND_IN_ENTER();
  return Ok();
}

// Also succeeds without effect, which lets callers keep their flush and invalidate pairs.
TarponApi2_Status TarponApi2_Buffer_InvalidateCache(TarponApi2_Buffer*) {
  STAND_IN_ENTER();
  return Ok();
}

TarponApi2_Status TarponApi2_Buffer_GetDeviceVirtualAddress(const TarponApi2_Buffer* buffer,
                                                            uint64_t* address) {
  STAND_IN_ENTER();
  // An unmapped buffer has no device address to give, so this fails with code 9 and leaves
  // `*address` unwritten.
  if (buffer->device_address == 0) return Failure(9, "The buffer is not mapped to the device.");
  *address = buffer->device_address;
  return Ok();
}

}  // extern "C"
