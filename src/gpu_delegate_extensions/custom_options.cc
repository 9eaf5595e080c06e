#include "gpu_delegate_extensions/custom_options.h"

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

}  // namespace

flexbuffers::Map ReadOptions(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (bytes == nullptr || !flexbuffers::VerifyBuffer(bytes, size))
    return flexbuffers::Map::EmptyMap();
  return flexbuffers::GetRoot(bytes, size).AsMap();
}

int32_t OptionInt(const flexbuffers::Reference& value) {
  return static_cast<int32_t>(value.AsInt64());
}

float OptionFloat(const flexbuffers::Reference& value) {
  return static_cast<float>(value.AsDouble());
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
