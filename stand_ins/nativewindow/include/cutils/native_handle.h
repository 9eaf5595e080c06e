/* The descriptors and integers behind a platform buffer. */
#ifndef STAND_INS_NATIVEWINDOW_CUTILS_NATIVE_HANDLE_H_
#define STAND_INS_NATIVEWINDOW_CUTILS_NATIVE_HANDLE_H_

/* `data` holds `numFds` file descriptors, then `numInts` integers. */
typedef struct native_handle {
  int version; /* sizeof(native_handle_t) */
  int numFds;
  int numInts;
#ifdef __cplusplus
  int data[1];
#else
  int data[];
#endif
} native_handle_t;

#endif /* STAND_INS_NATIVEWINDOW_CUTILS_NATIVE_HANDLE_H_ */
