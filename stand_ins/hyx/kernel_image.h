// Images of DSP kernel libraries, as the stand-in runtime reads them.
#pragma once

#include <string>
#include <vector>

namespace stand_in::hyx {

// A 32-bit little-endian ELF shared object for the DSP (machine 94) whose symbol table defines
// `functions`. Their code does nothing: the stand-in runs host functions of the same names.
std::string KernelLibraryImage(const std::vector<std::string>& functions);

}  // namespace stand_in::hyx
