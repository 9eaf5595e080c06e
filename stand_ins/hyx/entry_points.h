// Gives the entry points that the stand-in defines C linkage and the types of the interface.
#pragma once

#include "hardware/tarnex/lintel/software/hyx/capi/hyx_capi.h"

extern "C" {
#define HYX_STAND_IN_DECLARE(use, result, name, parameters) name##_Function name;
HYX_CAPI_ENTRY_POINTS(HYX_STAND_IN_DECLARE)
#undef HYX_STAND_IN_DECLARE
}
