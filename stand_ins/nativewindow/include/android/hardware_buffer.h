/* Hardware buffers: memory shared by descriptor between the processor and the accelerators. */
#ifndef STAND_INS_NATIVEWINDOW_ANDROID_HARDWARE_BUFFER_H_
#define STAND_INS_NATIVEWINDOW_ANDROID_HARDWARE_BUFFER_H_

#include <stdint.h>

#include "cutils/native_handle.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AHardwareBuffer AHardwareBuffer;

enum {
  AHARDWAREBUFFER_FORMAT_R8G8B8A8_UNORM = 1,
  /* Bytes: `width` is the size in bytes, `height` and `layers` are 1. */
  AHARDWAREBUFFER_FORMAT_BLOB = 0x21,
};

enum {
  AHARDWAREBUFFER_USAGE_CPU_READ_OFTEN = 3ULL,
  AHARDWAREBUFFER_USAGE_CPU_WRITE_OFTEN = 3ULL << 4,
};

typedef struct AHardwareBuffer_Desc {
  uint32_t width;
  uint32_t height;
  uint32_t layers;
  uint32_t format;
  uint64_t usage;
  uint32_t stride;
  uint32_t rfu0;
  uint64_t rfu1;
} AHardwareBuffer_Desc;

typedef struct ARect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
} ARect;

/* 0 on success, else a negative error number. A new buffer has one reference. */
int AHardwareBuffer_allocate(const AHardwareBuffer_Desc* desc, AHardwareBuffer** buffer);
void AHardwareBuffer_acquire(AHardwareBuffer* buffer);
/* Frees the buffer with its last reference. */
void AHardwareBuffer_release(AHardwareBuffer* buffer);
void AHardwareBuffer_describe(const AHardwareBuffer* buffer, AHardwareBuffer_Desc* desc);
/* Owned by the buffer. */
const native_handle_t* AHardwareBuffer_getNativeHandle(const AHardwareBuffer* buffer);
/* Maps the buffer for the processor; a fence of -1 means none. The address stays valid until the
 * buffer is freed. */
int AHardwareBuffer_lock(AHardwareBuffer* buffer, uint64_t usage, int32_t fence, const ARect* rect,
                         void** address);
int AHardwareBuffer_unlock(AHardwareBuffer* buffer, int32_t* fence);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* STAND_INS_NATIVEWINDOW_ANDROID_HARDWARE_BUFFER_H_ */
