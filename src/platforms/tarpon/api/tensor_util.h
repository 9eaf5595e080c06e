#pragma once

#include <cstdint>

#include "platforms/tarpon/api/executable_package_generated.h"

namespace platforms::tarpon::api {

// The product of the lengths of the shape's ranges, kept to 32 bits; 1 for no shape or no
// dimension.
uint32_t GetNumElements(const TensorShape* shape);

// The size in bytes of an element of a layer's data type code, or 0 for a code that the format
// lacks.
uint32_t ElementSizeOf(int data_type);

}  // namespace platforms::tarpon::api
