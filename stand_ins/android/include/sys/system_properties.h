#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define PROP_VALUE_MAX 92

// Fills `value`, which has room for PROP_VALUE_MAX bytes, and returns its length. An absent
// property is empty.
int __system_property_get(const char* name, char* value);

#ifdef __cplusplus
}
#endif
