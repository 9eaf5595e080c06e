// printf-style formatting into strings. A format that fails adds nothing.
#pragma once

#include <cstdarg>
#include <string>

#include "absl/base/attributes.h"

std::string StringPrintf(const char* format, ...) ABSL_PRINTF_ATTRIBUTE(1, 2);
void StringAppendF(std::string* out, const char* format, ...) ABSL_PRINTF_ATTRIBUTE(2, 3);

// Works on copies of `arguments`, which stays usable.
void StringAppendV(std::string* out, const char* format, va_list arguments)
    ABSL_PRINTF_ATTRIBUTE(2, 0);
