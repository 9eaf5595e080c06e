// Reads the names of the functions that a DSP kernel library image defines.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>

namespace hyx_stand_in {

// The functions defined in the symbol tables of a 32-bit little-endian ELF image for the DSP
// (machine 94), or nothing when `image` is not such an image or any part of it lies outside.
std::optional<std::set<std::string>> DefinedFunctions(const void* image, size_t size);

}  // namespace hyx_stand_in
