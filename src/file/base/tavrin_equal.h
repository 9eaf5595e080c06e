#pragma once

#include "file/base/tavrin.pb.h"

namespace file {

// Equal when the texts of `string_2` are equal byte for byte (unset reads as empty) and the
// `string_1` lists hold equal elements in the same order. Presence and unknown fields do not count.
bool TavrinEquals(const tavrin::Tavrin& a, const tavrin::Tavrin& b);

}  // namespace file
