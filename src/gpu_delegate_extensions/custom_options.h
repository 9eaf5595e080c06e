// Reading the options of a custom operator, a FlexBuffer map from option keys to values.
//
// Nothing here fails. A missing key reads as 0; an integer option stored as a float is truncated
// and saturated (NaN reads as 0), one stored as a numeric string is parsed. A float option beyond
// the range of float reads as an infinity. Lists are variable-length typed vectors; any other
// value reads as an empty list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "absl/functional/function_ref.h"
#include "absl/strings/string_view.h"
#include "flatbuffers/flexbuffers.h"
#include "tensorflow/lite/delegates/gpu/common/shape.h"
#include "tensorflow/lite/delegates/gpu/common/types.h"

namespace tflite {
namespace gpu {

// The root map of `size` bytes at `data`. Absent, truncated or corrupt bytes, and a root that is
// not a map, read as the empty map. The map points into `data`.
flexbuffers::Map ReadOptions(const void* data, size_t size);

int32_t OptionInt(const flexbuffers::Reference& value);
float OptionFloat(const flexbuffers::Reference& value);

// (element 0, element 1) of a list.
HW OptionHW(const flexbuffers::Reference& value);

// A flat list of indices as pairs; an odd last index is paired with itself.
std::vector<int2> OptionPairs(const flexbuffers::Reference& value);

// Calls `visit` with each key, in the map's sorted order, and the value stored under it.
void ForEachOption(
    const flexbuffers::Map& options,
    absl::FunctionRef<void(absl::string_view key, flexbuffers::Reference value)> visit);

}  // namespace gpu
}  // namespace tflite
