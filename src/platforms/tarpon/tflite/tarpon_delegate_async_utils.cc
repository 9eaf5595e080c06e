#include "platforms/tarpon/tflite/tarpon_delegate_async_utils.h"

#include <cstring>

#include "absl/log/check.h"
#include "tensorflow/lite/core/async/interop/c/constants.h"

namespace platforms::tarpon::tflite {
namespace {

constexpr char kUnknownBufferType[] = "<unknown buffer type>";
constexpr char kUnknownSyncType[] = "<unknown sync type>";

bool IsPowerOfTwo(size_t value) { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace

BufferAttributes ReadBufferAttributes(const TfLiteAttributeMap* attr_map) {
  CHECK(TfLiteAttributeMapIsBufferAttributeMap(attr_map))
      << "TfLiteAttributeMapIsBufferAttributeMap(attr_map)";
  BufferAttributes attrs;
  if (const char* name = nullptr; TfLiteAttributeMapGetStringBufferAttr(
          attr_map, kTfLiteBufferAttrKeyResourceTypeName, &name)) {
    attrs.buffer_type =
        name != nullptr &&
                std::strcmp(name, ::tflite::delegates::utils::kBufferTypeAHardwareBufferBlob) == 0
            ? BufferType::kAHardwareBufferBlob
            : BufferType::kUnknown;
  }
  const auto read = [attr_map](TfLiteBufferAttrKey key, std::optional<size_t>& field) {
    if (size_t value = 0; TfLiteAttributeMapGetSizeTBufferAttr(attr_map, key, &value))
      field = value;
  };
  read(kTfLiteBufferAttrKeyAlignment, attrs.alignment);
  read(kTfLiteBufferAttrKeyPadding, attrs.padding);
  read(kTfLiteBufferAttrKeyOffset, attrs.offset);
  read(kTfLiteBufferAttrKeySize, attrs.size);
  return attrs;
}

void WriteBufferAttributes(const BufferAttributes& attrs, TfLiteAttributeMap* attr_map) {
  CHECK(TfLiteAttributeMapIsBufferAttributeMap(attr_map))
      << "TfLiteAttributeMapIsBufferAttributeMap(attr_map)";
  if (attrs.buffer_type.has_value()) {
    TfLiteAttributeMapSetStringBufferAttr(
        attr_map, kTfLiteBufferAttrKeyResourceTypeName,
        *attrs.buffer_type == BufferType::kAHardwareBufferBlob
            ? ::tflite::delegates::utils::kBufferTypeAHardwareBufferBlob
            : kUnknownBufferType);
  }
  const auto write = [attr_map](TfLiteBufferAttrKey key, const std::optional<size_t>& field) {
    if (field.has_value()) TfLiteAttributeMapSetSizeTBufferAttr(attr_map, key, *field);
  };
  write(kTfLiteBufferAttrKeyAlignment, attrs.alignment);
  write(kTfLiteBufferAttrKeyPadding, attrs.padding);
  write(kTfLiteBufferAttrKeyOffset, attrs.offset);
  write(kTfLiteBufferAttrKeySize, attrs.size);
}

std::optional<SyncType> ReadSyncType(const TfLiteAttributeMap* attr_map) {
  CHECK(TfLiteAttributeMapIsSyncAttributeMap(attr_map))
      << "TfLiteAttributeMapIsSyncAttributeMap(attr_map)";
  const char* name = nullptr;
  if (!TfLiteAttributeMapGetStringSyncAttr(attr_map, kTfLiteSynchronizationAttrKeyObjectTypeName,
                                           &name)) {
    return std::nullopt;
  }
  if (name == nullptr) return SyncType::kUnknown;
  if (std::strcmp(name, kTfLiteSyncTypeNoSyncObj) == 0) return SyncType::kNoSyncObj;
  if (std::strcmp(name, ::tflite::delegates::utils::kSyncTypeSyncFenceFd) == 0)
    return SyncType::kSyncFenceFd;
  return SyncType::kUnknown;
}

void WriteSyncType(std::optional<SyncType> type, TfLiteAttributeMap* attr_map) {
  CHECK(TfLiteAttributeMapIsSyncAttributeMap(attr_map))
      << "TfLiteAttributeMapIsSyncAttributeMap(attr_map)";
  if (!type.has_value()) return;
  const char* name = kUnknownSyncType;
  if (*type == SyncType::kNoSyncObj) name = kTfLiteSyncTypeNoSyncObj;
  if (*type == SyncType::kSyncFenceFd) name = ::tflite::delegates::utils::kSyncTypeSyncFenceFd;
  TfLiteAttributeMapSetStringSyncAttr(attr_map, kTfLiteSynchronizationAttrKeyObjectTypeName, name);
}

uint32_t RoundUp(size_t value, size_t multiple) {
  CHECK(IsPowerOfTwo(multiple)) << "IsPowerOfTwo(multiple) " << multiple;
  const auto low_value = static_cast<uint32_t>(value);
  const auto low_multiple = static_cast<uint32_t>(multiple);
  return (low_value + low_multiple - 1) & ~(low_multiple - 1);
}

}  // namespace platforms::tarpon::tflite
