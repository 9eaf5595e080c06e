#include "gpu_delegate_extensions/custom_options.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace tflite {
namespace gpu {
namespace {

flexbuffers::TypedVector OptionList(const flexbuffers::Reference& value) {
  return value.IsTypedVector() ? value.AsTypedVector()
                               : flexbuffers::TypedVector::EmptyTypedVector();
}

int32_t Element(const flexbuffers::TypedVector& list, size_t index) {
  // Past the end, a typed vector yields a null reference, which reads as 0.
  return OptionInt(list[index]);
}

// The FlexBuffers verifier accepts a key without its terminating zero, which every lookup in the
// map would read past.
bool KeysEndInside(const flexbuffers::Map& map, const uint8_t* bytes, size_t size) {
  const flexbuffers::TypedVector keys = map.Keys();
  for (size_t i = 0; i < keys.size(); ++i) {
    const auto* key = reinterpret_cast<const uint8_t*>(keys[i].AsKey());
    if (key < bytes || key >= bytes + size) return false;
    if (std::memchr(key, 0, static_cast<size_t>(bytes + size - key)) == nullptr) return false;
  }
  return true;
}

}  // namespace

flexbuffers::Map ReadOptions(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (bytes == nullptr || !flexbuffers::VerifyBuffer(bytes, size))
    return flexbuffers::Map::EmptyMap();
  const flexbuffers::Map map = flexbuffers::GetRoot(bytes, size).AsMap();
  return KeysEndInside(map, bytes, size) ? map : flexbuffers::Map::EmptyMap();
}

// Converting a floating-point number that the target type cannot hold is undefined, and FlexBuffers
// converts a float to an integer directly; the model's options saturate instead.
int32_t OptionInt(const flexbuffers::Reference& value) {
  if (!value.IsFloat()) return static_cast<int32_t>(value.AsInt64());
  const double number = value.AsDouble();
  if (std::isnan(number)) return 0;
  return static_cast<int32_t>(std::clamp<double>(number, std::numeric_limits<int32_t>::min(),
                                                 std::numeric_limits<int32_t>::max()));
}

float OptionFloat(const flexbuffers::Reference& value) {
  const double number = value.AsDouble();
  constexpr double kLargest = std::numeric_limits<float>::max();
  if (std::fabs(number) > kLargest)
    return std::copysign(std::numeric_limits<float>::infinity(), number);
  return static_cast<float>(number);
}

HW OptionHW(const flexbuffers::Reference& value) {
  const flexbuffers::TypedVector list = OptionList(value);
  return HW(Element(list, 0), Element(list, 1));
}

std::vector<int2> OptionPairs(const flexbuffers::Reference& value) {
  const flexbuffers::TypedVector list = OptionList(value);
  std::vector<int2> pairs;
  for (size_t i = 0; i + 1 < list.size(); i += 2) {
    pairs.emplace_back(Element(list, i), Element(list, i + 1));
  }
  if (list.size() % 2 == 1) {
    const int32_t last = Element(list, list.size() - 1);
    pairs.emplace_back(last, last);
  }
  return pairs;
}

void ForEachOption(
    const flexbuffers::Map& options,
    absl::FunctionRef<void(absl::string_view key, flexbuffers::Reference value)> visit) {
  const flexbuffers::TypedVector keys = options.Keys();
  for (size_t i = 0; i < keys.size(); ++i) {
    const char* key = keys[i].AsKey();
    visit(key, options[key]);
  }
}

}  // namespace gpu
}  // namespace tflite
