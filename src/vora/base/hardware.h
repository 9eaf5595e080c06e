// Which device this is, from the system property "ro.hardware". Each value is read once per
// process and never refreshed. Thread-safe.
#pragma once

#include <string>

namespace vora {

using SystemPropertyGetter = int (*)(const char* name, char* value);

// The platform's property reader from the C library, or null when it cannot be found.
SystemPropertyGetter GetSystemPropertyFunction();

// Empty when the property cannot be read.
const std::string& GetHardwareName();

// Whether the device is one of the two phones with hardware for quantized models.
bool IsPeltaOrQuoin();

}  // namespace vora
