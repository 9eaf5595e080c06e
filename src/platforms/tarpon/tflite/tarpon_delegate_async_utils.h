// Reading and writing the buffer and synchronisation attributes that the asynchronous kernel
// negotiates. The texts written are literals: maps do not copy them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "tensorflow/lite/async/interop/c/attribute_map.h"
#include "tensorflow/lite/delegates/utils/async_type_helpers.h"

namespace platforms::tarpon::tflite {

using ::tflite::delegates::utils::BufferAttributes;
using ::tflite::delegates::utils::BufferType;
using ::tflite::delegates::utils::SyncType;

// A buffer map; anything else is a broken invariant.
BufferAttributes ReadBufferAttributes(const TfLiteAttributeMap* attr_map);
void WriteBufferAttributes(const BufferAttributes& attrs, TfLiteAttributeMap* attr_map);

// A synchronisation map; anything else is a broken invariant. Absent: no type named.
std::optional<SyncType> ReadSyncType(const TfLiteAttributeMap* attr_map);
void WriteSyncType(std::optional<SyncType> type, TfLiteAttributeMap* attr_map);

// `value` rounded up to a multiple of `multiple`, a power of two, in 32-bit arithmetic.
uint32_t RoundUp(size_t value, size_t multiple);

}  // namespace platforms::tarpon::tflite
