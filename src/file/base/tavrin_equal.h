#pragma once

#include "file/base/tavrin.pb.h"

namespace tavrin {

// Equal when the texts of `string_2` are equal byte for byte (unset reads as empty) and the
// `string_1` lists hold equal elements in the same order. Presence and unknown fields do not count.
bool operator==(const Tavrin& a, const Tavrin& b);
inline bool operator!=(const Tavrin& a, const Tavrin& b) { return !(a == b); }

}  // namespace tavrin
