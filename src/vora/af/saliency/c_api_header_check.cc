// Compiled as C++: the public header must stand on its own here too, with C linkage.
#include <cstddef>
#include <type_traits>

#include "vora/af/saliency/c_api.h"

static_assert(offsetof(SaliencyOptions, power_state) == 4, "SaliencyOptions layout");
static_assert(offsetof(SaliencyBuffer, size) == sizeof(void*), "SaliencyBuffer layout");
static_assert(std::is_same_v<decltype(&RunSaliency),
                             bool (*)(SaliencyHandle, const void*, int, SaliencyBuffer*)>);
static_assert(std::is_standard_layout_v<SaliencyOptions> &&
              std::is_trivially_copyable_v<SaliencyBuffer>);
