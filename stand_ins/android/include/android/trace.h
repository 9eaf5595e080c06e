/*
 * Declares the calls that open and close nested trace sections on the calling thread.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void ATrace_beginSection(const char* name);
void ATrace_endSection(void);

#ifdef __cplusplus
}
#endif
