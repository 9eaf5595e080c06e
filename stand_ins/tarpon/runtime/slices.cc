// Slices: windows of a buffer that is mapped to the device, sharing its bytes.
#include <string>

#include "stand_ins/tarpon/runtime/objects.h"

using stand_in::tarpon::Failure;
using stand_in::tarpon::Ok;

extern "C" {

// The slice shares the parent's memory, which it keeps alive, and starts unmapped.
TarponApi2_Status TarponApi2_Buffer_SlicePremapped(TarponApi2_Buffer* buffer, size_t offset,
                                                   size_t size, size_t padding, size_t alignment,
                                                   bool, TarponApi2_Buffer** slice) {
  STAND_IN_ENTER();
  if (buffer->device_address == 0) return Failure(9, "The buffer is not mapped to the device.");
  if (size == 0 || offset > buffer->size || size > buffer->size - offset) {
    return Failure(3, "The slice of " + std::to_string(size) + " bytes at " +
                          std::to_string(offset) + " does not fit a buffer of " +
                          std::to_string(buffer->size) + ".");
  }
  if ((alignment != 0 && offset % alignment != 0) || (padding != 0 && (padding & (padding - 1))))
    return Failure(3, "The slice is not aligned.");
  auto* made = new TarponApi2_Buffer;
  made->memory = buffer->memory;
  made->offset = buffer->offset + offset;
  made->size = size;
  *slice = made;
  return Ok();
}

}  // extern "C"
