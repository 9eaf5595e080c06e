/* Compiled as C: the public header must stand on its own there, with the layout hosts rely on. */
#include <stddef.h>

#include "vora/af/saliency/c_api.h"

_Static_assert(offsetof(SaliencyOptions, power_state) == 4, "SaliencyOptions layout");
_Static_assert(offsetof(SaliencyBuffer, size) == sizeof(void*), "SaliencyBuffer layout");

/* The declarations have the types that a host calls them with. */
SaliencyHandle (*const kInitialize)(SaliencyOptions) = InitializeSaliency;
bool (*const kRun)(SaliencyHandle, const void*, int, SaliencyBuffer*) = RunSaliency;
void (*const kDestroy)(SaliencyHandle) = DestroySaliency;
