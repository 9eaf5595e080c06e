/* The C interface of the DSP runtime, libhyx.so. Nothing links against the runtime: the client
 * binds these entry points by name at run time (hyx_capi_loader.h).
 *
 * Objects are opaque handles. A creating entry fills the handle whose address it takes last, and
 * every type has a releasing entry. Creating, releasing, configuring and running entries return 0
 * on success; the getters return the value asked for. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HyxCapi_Runtime HyxCapi_Runtime;
typedef struct HyxCapi_DeviceSpec HyxCapi_DeviceSpec;
typedef struct HyxCapi_Device HyxCapi_Device;
typedef struct HyxCapi_BufferOptions HyxCapi_BufferOptions;
typedef struct HyxCapi_Buffer HyxCapi_Buffer;
typedef struct HyxCapi_Library HyxCapi_Library;
typedef struct HyxCapi_Function HyxCapi_Function;
typedef struct HyxCapi_ExecutionSpec HyxCapi_ExecutionSpec;
typedef struct HyxCapi_WakeLock HyxCapi_WakeLock;
typedef struct HyxCapi_Request HyxCapi_Request;

/* Every entry point: X(use, result, name, parameters). `use` is CALLED for the entries that the
 * client calls, which a runtime must supply, and UNUSED for the rest. */
/* clang-format off */
#define HYX_CAPI_ENTRY_POINTS(X)                                                                   \
  /* Version and start-up. The client checks that the version entry exists, never calls it. */     \
  X(UNUSED, uint32_t, HyxCapi_GetVersion, (void))                                                  \
  X(CALLED, int, HyxCapi_Internal_Initialize, (int flags))                                         \
  /* Runtime. */                                                                                   \
  X(CALLED, int, HyxCapi_CreateRuntime, (HyxCapi_Runtime** runtime))                               \
  X(CALLED, int, HyxCapi_ReleaseRuntime, (HyxCapi_Runtime* runtime))                               \
  /* Device specification. */                                                                      \
  X(CALLED, int, HyxCapi_CreateDeviceSpec, (HyxCapi_DeviceSpec** spec))                            \
  X(CALLED, int, HyxCapi_SetSharedVirtualDeviceSpec,                                               \
    (HyxCapi_Runtime* runtime, HyxCapi_DeviceSpec* spec))                                          \
  X(CALLED, int, HyxCapi_ReleaseDeviceSpec, (HyxCapi_DeviceSpec* spec))                            \
  X(CALLED, int, HyxCapi_DeviceSpec_SetCoreCount, (HyxCapi_DeviceSpec* spec, uint8_t count))       \
  X(UNUSED, int, HyxCapi_DeviceSpec_SetThreadsPerCore, (HyxCapi_DeviceSpec* spec, uint8_t count))  \
  X(UNUSED, int, HyxCapi_DeviceSpec_SetTcmKBPerCore, (HyxCapi_DeviceSpec* spec, uint32_t kb))      \
  X(CALLED, int, HyxCapi_DeviceSpec_SetPrivateMemoryKBPerCore,                                     \
    (HyxCapi_DeviceSpec* spec, uint32_t kb))                                                       \
  X(CALLED, int, HyxCapi_DeviceSpec_SetSharedMemoryKBPerCore,                                      \
    (HyxCapi_DeviceSpec* spec, uint32_t kb))                                                       \
  X(CALLED, int, HyxCapi_DeviceSpec_SetCacheableSharedMemoryKBAllCores,                            \
    (HyxCapi_DeviceSpec* spec, uint32_t kb))                                                       \
  X(CALLED, int, HyxCapi_DeviceSpec_SetStackLocation,                                              \
    (HyxCapi_DeviceSpec* spec, uint32_t location))                                                 \
  X(CALLED, int, HyxCapi_DeviceSpec_SetStackSize, (HyxCapi_DeviceSpec* spec, uint32_t size))       \
  X(UNUSED, int, HyxCapi_DeviceSpec_SetDefaultMallocPolicy,                                        \
    (HyxCapi_DeviceSpec* spec, uint32_t policy))                                                   \
  X(UNUSED, int, HyxCapi_DeviceSpec_SetMaxMemoryAllocationBlocks,                                  \
    (HyxCapi_DeviceSpec* spec, uint32_t blocks))                                                   \
  X(CALLED, uint32_t, HyxCapi_DeviceSpec_GetCoreCount, (const HyxCapi_DeviceSpec* spec))           \
  X(UNUSED, uint32_t, HyxCapi_DeviceSpec_GetThreadsPerCore, (const HyxCapi_DeviceSpec* spec))      \
  X(UNUSED, uint32_t, HyxCapi_DeviceSpec_GetTcmMemoryKBPerCore, (const HyxCapi_DeviceSpec* spec))  \
  X(UNUSED, uint32_t, HyxCapi_DeviceSpec_GetPrivateMemoryKBPerCore,                                \
    (const HyxCapi_DeviceSpec* spec))                                                              \
  X(UNUSED, uint32_t, HyxCapi_DeviceSpec_GetSharedMemoryKBPerCore,                                 \
    (const HyxCapi_DeviceSpec* spec))                                                              \
  X(UNUSED, uint32_t, HyxCapi_DeviceSpec_GetCacheableSharedMemoryKBAllCores,                       \
    (const HyxCapi_DeviceSpec* spec))                                                              \
  X(UNUSED, uint32_t, HyxCapi_DeviceSpec_GetStackLocation, (const HyxCapi_DeviceSpec* spec))       \
  X(UNUSED, uint32_t, HyxCapi_DeviceSpec_GetStackSize, (const HyxCapi_DeviceSpec* spec))           \
  X(UNUSED, uint32_t, HyxCapi_DeviceSpec_GetDefaultMallocPolicy, (const HyxCapi_DeviceSpec* spec)) \
  X(UNUSED, uint32_t, HyxCapi_DeviceSpec_GetMaxMemoryAllocationBlocks,                             \
    (const HyxCapi_DeviceSpec* spec))                                                              \
  X(UNUSED, int, HyxCapi_QueryDeviceSpec, (HyxCapi_Runtime* runtime, HyxCapi_DeviceSpec* spec))    \
  X(UNUSED, uint32_t, HyxCapi_DeviceSpec_GetDeviceFamily, (const HyxCapi_DeviceSpec* spec))        \
  /* Devices. */                                                                                   \
  X(CALLED, int, HyxCapi_CreateDevice,                                                             \
    (HyxCapi_Runtime* runtime, HyxCapi_DeviceSpec* spec, HyxCapi_Device** device))                 \
  X(CALLED, int, HyxCapi_CreateSharedVirtualDevice,                                                \
    (HyxCapi_Runtime* runtime, HyxCapi_Device** device))                                           \
  X(CALLED, int, HyxCapi_ReleaseDevice, (HyxCapi_Device* device))                                  \
  /* Buffer options. */                                                                            \
  X(CALLED, int, HyxCapi_CreateBufferOptions, (HyxCapi_BufferOptions** options))                   \
  X(CALLED, int, HyxCapi_ReleaseBufferOptions, (HyxCapi_BufferOptions* options))                   \
  X(CALLED, int, HyxCapi_BufferOptions_SetAccessType,                                              \
    (HyxCapi_BufferOptions* options, uint32_t access_type))                                        \
  X(UNUSED, uint32_t, HyxCapi_BufferOptions_GetAccessType, (const HyxCapi_BufferOptions* options)) \
  X(UNUSED, int, HyxCapi_BufferOptions_SetReusable,                                                \
    (HyxCapi_BufferOptions* options, int reusable))                                                \
  X(UNUSED, int, HyxCapi_BufferOptions_GetReusable, (const HyxCapi_BufferOptions* options))        \
  X(UNUSED, int, HyxCapi_BufferOptions_SetCoherence,                                               \
    (HyxCapi_BufferOptions* options, uint32_t coherence))                                          \
  X(UNUSED, uint32_t, HyxCapi_BufferOptions_GetCoherence, (const HyxCapi_BufferOptions* options))  \
  /* Buffers. Sizes and offsets are in bytes. */                                                   \
  X(UNUSED, int, HyxCapi_CreateBuffer,                                                             \
    (HyxCapi_Device* device, HyxCapi_BufferOptions* options, uint32_t size,                        \
     HyxCapi_Buffer** buffer))                                                                     \
  X(CALLED, int, HyxCapi_ImportBufferFromHostAddress,                                              \
    (HyxCapi_Device* device, HyxCapi_BufferOptions* options, void* address, uint32_t size,         \
     HyxCapi_Buffer** buffer))                                                                     \
  X(CALLED, int, HyxCapi_ImportBufferFromFd,                                                       \
    (HyxCapi_Device* device, HyxCapi_BufferOptions* options, int fd, uint32_t size,                \
     HyxCapi_Buffer** buffer))                                                                     \
  X(UNUSED, int, HyxCapi_ImportConstBufferFromHostAddress,                                         \
    (HyxCapi_Device* device, HyxCapi_BufferOptions* options, const void* address, uint32_t size,   \
     HyxCapi_Buffer** buffer))                                                                     \
  X(UNUSED, uint32_t, HyxCapi_Buffer_GetSizeBytes, (const HyxCapi_Buffer* buffer))                 \
  X(UNUSED, void*, HyxCapi_Buffer_GetHostPointer, (const HyxCapi_Buffer* buffer))                  \
  X(UNUSED, int, HyxCapi_MapBuffer, (HyxCapi_Device* device, HyxCapi_Buffer* buffer))              \
  X(UNUSED, int, HyxCapi_UnmapBuffer, (HyxCapi_Device* device, HyxCapi_Buffer* buffer))            \
  X(UNUSED, int, HyxCapi_MapBufferAllCores, (HyxCapi_Device* device, HyxCapi_Buffer* buffer))      \
  X(UNUSED, int, HyxCapi_UnmapBufferAllCores, (HyxCapi_Device* device, HyxCapi_Buffer* buffer))    \
  X(UNUSED, int, HyxCapi_FlushBuffer, (HyxCapi_Device* device, HyxCapi_Buffer* buffer))            \
  X(UNUSED, int, HyxCapi_FlushBufferFromOffset,                                                    \
    (HyxCapi_Device* device, HyxCapi_Buffer* buffer, uint32_t offset, uint32_t size))              \
  X(UNUSED, int, HyxCapi_InvalidateBuffer, (HyxCapi_Device* device, HyxCapi_Buffer* buffer))       \
  X(UNUSED, int, HyxCapi_InvalidateBufferFromOffset,                                               \
    (HyxCapi_Device* device, HyxCapi_Buffer* buffer, uint32_t offset, uint32_t size))              \
  X(CALLED, int, HyxCapi_ReleaseBuffer, (HyxCapi_Buffer* buffer))                                  \
  X(CALLED, int, HyxCapi_Buffer_Map, (HyxCapi_Buffer* buffer))                                     \
  X(UNUSED, int, HyxCapi_Buffer_Unmap, (HyxCapi_Buffer* buffer))                                   \
  X(CALLED, int, HyxCapi_Buffer_Flush, (HyxCapi_Buffer* buffer))                                   \
  X(UNUSED, int, HyxCapi_Buffer_FlushFromOffset,                                                   \
    (HyxCapi_Buffer* buffer, uint32_t offset, uint32_t size))                                      \
  X(UNUSED, int, HyxCapi_Buffer_Invalidate, (HyxCapi_Buffer* buffer))                              \
  X(UNUSED, int, HyxCapi_Buffer_InvalidateFromOffset,                                              \
    (HyxCapi_Buffer* buffer, uint32_t offset, uint32_t size))                                      \
  X(UNUSED, uint32_t, HyxCapi_GetHostBufferAlignment, (void))                                      \
  /* Kernel libraries, which are images for the DSP, and their functions. */                       \
  X(UNUSED, int, HyxCapi_OpenLibrary,                                                              \
    (HyxCapi_Device* device, const char* path, HyxCapi_Library** library))                         \
  X(UNUSED, int, HyxCapi_OpenLibraryFromBuffer,                                                    \
    (HyxCapi_Device* device, const void* image, uint32_t size, HyxCapi_Library** library))         \
  X(UNUSED, int, HyxCapi_OpenNamedLibrary,                                                         \
    (HyxCapi_Device* device, const char* path, const char* name, HyxCapi_Library** library))       \
  X(CALLED, int, HyxCapi_OpenNamedLibraryFromBuffer,                                               \
    (HyxCapi_Device* device, const void* image, uint32_t size, const char* name,                   \
     HyxCapi_Library** library))                                                                   \
  X(CALLED, int, HyxCapi_ReleaseLibrary, (HyxCapi_Library* library))                               \
  X(CALLED, int, HyxCapi_GetFunction,                                                              \
    (HyxCapi_Library* library, const char* name, HyxCapi_Function** function))                     \
  X(CALLED, int, HyxCapi_ReleaseFunction, (HyxCapi_Function* function))                            \
  /* Wakelocks. */                                                                                 \
  X(UNUSED, uint32_t, HyxCapi_Wakelock_GetDevicePowerState, (const HyxCapi_WakeLock* wakelock))    \
  X(UNUSED, uint32_t, HyxCapi_Wakelock_GetMemoryPowerState, (const HyxCapi_WakeLock* wakelock))    \
  X(CALLED, int, HyxCapi_Wakelock_SetDevicePowerState,                                             \
    (HyxCapi_WakeLock* wakelock, uint32_t state))                                                  \
  X(UNUSED, int, HyxCapi_Wakelock_SetMemoryPowerState,                                             \
    (HyxCapi_WakeLock* wakelock, uint32_t state))                                                  \
  X(CALLED, int, HyxCapi_CreateWakelockDescriptor, (HyxCapi_WakeLock** wakelock))                  \
  X(CALLED, int, HyxCapi_AcquireWakelock, (HyxCapi_Device* device, HyxCapi_WakeLock* wakelock))    \
  X(CALLED, int, HyxCapi_ReleaseWakelockDescriptor, (HyxCapi_WakeLock* wakelock))                  \
  X(CALLED, int, HyxCapi_ReleaseWakelock, (HyxCapi_Device* device, HyxCapi_WakeLock* wakelock))    \
  X(UNUSED, int, HyxCapi_Wakelock_SetPowerStateFlags,                                              \
    (HyxCapi_WakeLock* wakelock, uint32_t flags))                                                  \
  X(UNUSED, uint32_t, HyxCapi_Wakelock_GetPowerStateFlags, (const HyxCapi_WakeLock* wakelock))     \
  /* Requests: a function and its arguments, in the order appended. */                             \
  X(CALLED, int, HyxCapi_CreateRequest, (HyxCapi_Request** request))                               \
  X(CALLED, int, HyxCapi_Request_SetFunction,                                                      \
    (HyxCapi_Request* request, HyxCapi_Function* function))                                        \
  X(CALLED, int, HyxCapi_Request_AppendBuffer,                                                     \
    (HyxCapi_Request* request, HyxCapi_Buffer* buffer))                                            \
  X(UNUSED, int, HyxCapi_Request_AppendInteger, (HyxCapi_Request* request, int32_t value))         \
  X(UNUSED, int, HyxCapi_Request_AppendFloat, (HyxCapi_Request* request, float value))             \
  X(CALLED, int, HyxCapi_ReleaseRequest, (HyxCapi_Request* request))                               \
  X(UNUSED, int, HyxCapi_Request_Wait, (HyxCapi_Request* request))                                 \
  /* Execution specifications: where and how a request runs. */                                    \
  X(CALLED, int, HyxCapi_CreateExecutionSpec, (HyxCapi_ExecutionSpec** spec))                      \
  X(CALLED, int, HyxCapi_ExecutionSpec_SetCoreId, (HyxCapi_ExecutionSpec* spec, uint8_t core))     \
  X(UNUSED, int, HyxCapi_ExecutionSpec_SetThreadId,                                                \
    (HyxCapi_ExecutionSpec* spec, uint8_t thread))                                                 \
  X(CALLED, int, HyxCapi_ExecutionSpec_SetCoreCount,                                               \
    (HyxCapi_ExecutionSpec* spec, uint8_t count))                                                  \
  X(CALLED, int, HyxCapi_ReleaseExecutionSpec, (HyxCapi_ExecutionSpec* spec))                      \
  X(CALLED, int, HyxCapi_ExecutionSpec_SetDevicePowerState,                                        \
    (HyxCapi_ExecutionSpec* spec, uint32_t state))                                                 \
  X(UNUSED, int, HyxCapi_ExecutionSpec_SetMemoryPowerState,                                        \
    (HyxCapi_ExecutionSpec* spec, uint32_t state))                                                 \
  X(UNUSED, int, HyxCapi_ExecutionSpec_SetPowerStateFlags,                                         \
    (HyxCapi_ExecutionSpec* spec, uint32_t flags))                                                 \
  X(UNUSED, int, HyxCapi_ExecutionSpec_SetWorkloadPollingFrequency,                                \
    (HyxCapi_ExecutionSpec* spec, uint32_t frequency))                                             \
  X(UNUSED, int, HyxCapi_ExecutionSpec_SetStackLocation,                                           \
    (HyxCapi_ExecutionSpec* spec, uint32_t location))                                              \
  X(CALLED, int, HyxCapi_ExecutionSpec_SetStackSize,                                               \
    (HyxCapi_ExecutionSpec* spec, uint32_t size))                                                  \
  /* Runs. RunSync returns when the function has finished on the DSP. */                           \
  X(CALLED, int, HyxCapi_RunSync,                                                                  \
    (HyxCapi_Device* device, HyxCapi_ExecutionSpec* spec, HyxCapi_Request* request))               \
  X(UNUSED, int, HyxCapi_RunAsync,                                                                 \
    (HyxCapi_Device* device, HyxCapi_ExecutionSpec* spec, HyxCapi_Request* request))               \
  /* The neural accelerator, which a connected device's kernels drive themselves. */               \
  X(CALLED, int, HyxCapi_ConnectKel, (HyxCapi_Device* device, int accelerator_fd))                 \
  X(CALLED, int, HyxCapi_DisconnectKel, (HyxCapi_Device* device))
/* clang-format on */

/* The type of each entry point, such as HyxCapi_RunSync_Function. */
#define HYX_CAPI_DECLARE_FUNCTION_TYPE(use, result, name, parameters) \
  typedef result name##_Function parameters;
HYX_CAPI_ENTRY_POINTS(HYX_CAPI_DECLARE_FUNCTION_TYPE)
#undef HYX_CAPI_DECLARE_FUNCTION_TYPE

#ifdef __cplusplus
}
#endif
