#pragma once

#include "util/error_space.h"

namespace file {

// The file layer's own codes, 0 to 16, published in the registry as the space "file". Other codes
// read as "Unknown error code: " and the code, and map to UNKNOWN.
const util::ErrorSpace* FileErrorSpace();

}  // namespace file
