/* The C interface of the accelerator runtime, libcorvax_util.so, which is bound at run time by
 * name. The runtime creates every handle and the caller hands it back unchanged; a family with a
 * free function is freed through it exactly once. Every fallible function returns a
 * TarponApi2_Status, whose message lives until TarponApi2_FreeStatusResource. */
#ifndef PLATFORMS_TARPON_API2_STABLE_CORVAX_RUNTIME_API_H_
#define PLATFORMS_TARPON_API2_STABLE_CORVAX_RUNTIME_API_H_

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* code 0 is success, else a canonical status code; message may be null. */
typedef struct TarponApi2_Status {
  int32_t code;
  const char* message;
} TarponApi2_Status;

typedef struct TarponApi2_Buffer TarponApi2_Buffer;
typedef struct TarponApi2_BufferFactory TarponApi2_BufferFactory;
typedef struct TarponApi2_BufferOptions TarponApi2_BufferOptions;
typedef struct TarponApi2_ConfigPair TarponApi2_ConfigPair;
typedef struct TarponApi2_DmaRequest TarponApi2_DmaRequest;
typedef struct TarponApi2_EventManager TarponApi2_EventManager;
typedef struct TarponApi2_Fence TarponApi2_Fence;
typedef struct TarponApi2_FutureStatus TarponApi2_FutureStatus;
typedef struct TarponApi2_Graph TarponApi2_Graph;
typedef struct TarponApi2_MemoryOptions TarponApi2_MemoryOptions;
/* Inference requests are requests too. */
typedef struct TarponApi2_Request TarponApi2_Request;
typedef struct TarponApi2_TensorInfo TarponApi2_TensorInfo;
typedef struct TarponApi2_TimedWakeLockManager TarponApi2_TimedWakeLockManager;
typedef struct TarponApi2_TimingInfo TarponApi2_TimingInfo;
typedef struct TarponApi2_VirtualDevice TarponApi2_VirtualDevice;
typedef struct TarponApi2_WakeLock TarponApi2_WakeLock;
/* The runtime's device object, which holds a virtual device and an event manager. */
typedef struct TarponDelegate_Device TarponDelegate_Device;

typedef void (*TarponApi2_Callback)(void* user_data);
/* Called on the event manager's thread with the state of a watched descriptor: 2 when it has
   signalled, then 1 when the manager stops watching it, which hands the descriptor to the callback.
   `events` is the runtime's and may be ignored; the result is not used. */
typedef int32_t (*TarponApi2_FdCallback)(void* user_data, int32_t events, int32_t state, int fd);

/* Memory locations. */
enum { kTarponApi2_MemoryLocationHost = 0, kTarponApi2_MemoryLocationDevice = 1 };
/* Kinds of descriptor that a buffer can be imported from. */
enum { kTarponApi2_FdKindDmaBuf = 0, kTarponApi2_FdKindShared = 1 };
/* What MonitorFdStateChange watches for. */
enum { kTarponApi2_WatchSignalled = 1 };
/* The states that MonitorFdStateChange reports. */
enum { kTarponApi2_FdStateUnwatched = 1, kTarponApi2_FdStateSignalled = 2 };

/* Every entry point, in the order of the binding table: X(result, name, parameters). */
#define TARPON_RUNTIME_ENTRY_POINTS(X)                                                             \
  X(void, TarponApi2_FreeStatusResource, (TarponApi2_Status * status))                             \
  X(void, TarponApi2_Buffer_Free, (TarponApi2_Buffer * buffer))                                    \
  X(bool, TarponApi2_Buffer_IsChildBuffer, (const TarponApi2_Buffer* buffer))                      \
  X(size_t, TarponApi2_Buffer_SizeBytes, (const TarponApi2_Buffer* buffer))                        \
  X(TarponApi2_Status, TarponApi2_Buffer_MapToHost, (TarponApi2_Buffer * buffer, void** address))  \
  X(TarponApi2_Status, TarponApi2_Buffer_UnmapFromHost, (TarponApi2_Buffer * buffer))              \
  X(bool, TarponApi2_Buffer_IsMappedToHost, (const TarponApi2_Buffer* buffer))                     \
  X(TarponApi2_Status, TarponApi2_Buffer_MapToDevice, (TarponApi2_Buffer * buffer))                \
  X(TarponApi2_Status, TarponApi2_Buffer_UnmapFromDevice, (TarponApi2_Buffer * buffer))            \
  X(bool, TarponApi2_Buffer_IsMappedToDevice, (const TarponApi2_Buffer* buffer))                   \
  X(TarponApi2_Status, TarponApi2_Buffer_FlushCache, (TarponApi2_Buffer * buffer))                 \
  X(TarponApi2_Status, TarponApi2_Buffer_InvalidateCache, (TarponApi2_Buffer * buffer))            \
  X(bool, TarponApi2_Buffer_HasFileDescriptor, (const TarponApi2_Buffer* buffer))                  \
  X(int, TarponApi2_Buffer_FileDescriptor, (const TarponApi2_Buffer* buffer))                      \
  X(uint64_t, TarponApi2_Buffer_FileOffset, (const TarponApi2_Buffer* buffer))                     \
  X(TarponApi2_Status, TarponApi2_Buffer_CopyTo,                                                   \
    (const TarponApi2_Buffer* from, TarponApi2_Buffer* to))                                        \
  X(TarponApi2_Status, TarponApi2_Buffer_CopyFrom,                                                 \
    (TarponApi2_Buffer * to, const TarponApi2_Buffer* from))                                       \
  X(TarponApi2_Status, TarponApi2_Buffer_GetDeviceVirtualAddress,                                  \
    (const TarponApi2_Buffer* buffer, uint64_t* address))                                          \
  X(TarponApi2_Status, TarponApi2_Buffer_Slice,                                                    \
    (TarponApi2_Buffer * buffer, size_t offset, size_t size, TarponApi2_Buffer * *slice))          \
  X(TarponApi2_Status, TarponApi2_Buffer_SliceValidated,                                           \
    (TarponApi2_Buffer * buffer, size_t offset, size_t size, size_t alignment,                     \
     TarponApi2_Buffer * *slice))                                                                  \
  X(TarponApi2_Status, TarponApi2_Buffer_SlicePremapped,                                           \
    (TarponApi2_Buffer * buffer, size_t offset, size_t size, size_t padding, size_t alignment,     \
     bool is_output, TarponApi2_Buffer** slice))                                                   \
  X(void, TarponApi2_MemoryOptions_Free, (TarponApi2_MemoryOptions * options))                     \
  X(TarponApi2_MemoryOptions*, TarponApi2_MemoryOptions_Dup,                                       \
    (const TarponApi2_MemoryOptions* options))                                                     \
  X(TarponApi2_Status, TarponApi2_AllocateMemoryOptions,                                           \
    (int32_t location, TarponApi2_MemoryOptions * *options))                                       \
  X(TarponApi2_Status, TarponApi2_AllocateMemoryOptions2,                                          \
    (int32_t location, bool coherent, bool cached, bool replicated,                                \
     TarponApi2_MemoryOptions** options))                                                          \
  X(int32_t, TarponApi2_MemoryOptions_GetLocation, (const TarponApi2_MemoryOptions* options))      \
  X(bool, TarponApi2_MemoryOptions_IsCoherent, (const TarponApi2_MemoryOptions* options))          \
  X(bool, TarponApi2_MemoryOptions_IsCached, (const TarponApi2_MemoryOptions* options))            \
  X(bool, TarponApi2_MemoryOptions_IsReplicated, (const TarponApi2_MemoryOptions* options))        \
  X(bool, TarponApi2_MemoryOptions_IsEqual,                                                        \
    (const TarponApi2_MemoryOptions* a, const TarponApi2_MemoryOptions* b))                        \
  X(bool, TarponApi2_MemoryOptions_IsNotEqual,                                                     \
    (const TarponApi2_MemoryOptions* a, const TarponApi2_MemoryOptions* b))                        \
  X(bool, TarponApi2_TensorInfo_IsDynamic, (const TarponApi2_TensorInfo* info))                    \
  X(size_t, TarponApi2_TensorInfo_SizeBytes, (const TarponApi2_TensorInfo* info))                  \
  X(int32_t, TarponApi2_TensorInfo_GetTensorType, (const TarponApi2_TensorInfo* info))             \
  X(TarponApi2_Status, TarponApi2_TensorInfo_Name,                                                 \
    (const TarponApi2_TensorInfo* info, char** name))                                              \
  X(void, TarponApi2_TensorInfo_FreeName, (char* name))                                            \
  X(int32_t, TarponApi2_TensorInfo_GetTensorDataType, (const TarponApi2_TensorInfo* info))         \
  X(int32_t, TarponApi2_TensorInfo_GetTensorSource, (const TarponApi2_TensorInfo* info))           \
  X(size_t, TarponApi2_TensorInfo_GetTensorDataTypeSizeBytes, (const TarponApi2_TensorInfo* info)) \
  X(TarponApi2_Status, TarponApi2_TensorInfo_GetTensorShape,                                       \
    (const TarponApi2_TensorInfo* info, int32_t** dims, int32_t* count))                           \
  X(void, TarponApi2_TensorInfo_FreeTensorShape, (int32_t * dims))                                 \
  X(size_t, TarponApi2_TensorInfo_GetTensorLength, (const TarponApi2_TensorInfo* info))            \
  X(size_t, TarponApi2_TensorInfo_GetBufferAlignment, (const TarponApi2_TensorInfo* info))         \
  X(bool, TarponApi2_TensorInfo_FirmwareAccessible, (const TarponApi2_TensorInfo* info))           \
  X(int32_t, TarponApi2_TensorInfo_BufferDieIndex, (const TarponApi2_TensorInfo* info))            \
  X(void, TarponApi2_BufferOptions_Free, (TarponApi2_BufferOptions * options))                     \
  X(TarponApi2_BufferOptions*, TarponApi2_BufferOptions_Dup,                                       \
    (const TarponApi2_BufferOptions* options))                                                     \
  X(TarponApi2_Status, TarponApi2_AllocateBufferOptions,                                           \
    (bool firmware_accessible, int32_t mapped_die_index, TarponApi2_BufferOptions** options))      \
  X(bool, TarponApi2_BufferOptions_IsFirmwareAccessible,                                           \
    (const TarponApi2_BufferOptions* options))                                                     \
  X(int32_t, TarponApi2_BufferOptions_GetMappedDieIndex,                                           \
    (const TarponApi2_BufferOptions* options))                                                     \
  X(TarponApi2_Status, TarponApi2_BufferFactory_GetSupportedOptions,                               \
    (TarponApi2_BufferFactory * factory, TarponApi2_MemoryOptions * **options, int32_t * count))   \
  X(void, TarponApi2_BufferFactory_FreeSupportedOptions, (TarponApi2_MemoryOptions * *options))    \
  X(bool, TarponApi2_BufferFactory_IsSupported,                                                    \
    (TarponApi2_BufferFactory * factory, const TarponApi2_MemoryOptions* options))                 \
  X(TarponApi2_Status, TarponApi2_BufferFactory_AllocateBuffer,                                    \
    (TarponApi2_BufferFactory * factory, const TarponApi2_MemoryOptions* options, size_t size,     \
     TarponApi2_Buffer** buffer))                                                                  \
  X(TarponApi2_Status, TarponApi2_BufferFactory_AllocateBuffer2,                                   \
    (TarponApi2_BufferFactory * factory, const TarponApi2_MemoryOptions* options,                  \
     const TarponApi2_BufferOptions* buffer_options, size_t size, int32_t die_index,               \
     TarponApi2_Buffer** buffer))                                                                  \
  X(TarponApi2_Status, TarponApi2_BufferFactory_AllocateBuffer3,                                   \
    (TarponApi2_BufferFactory * factory, const TarponApi2_MemoryOptions* options,                  \
     const TarponApi2_BufferOptions* buffer_options, size_t size, TarponApi2_Buffer** buffer))     \
  X(TarponApi2_Status, TarponApi2_BufferFactory_AllocateBuffer4,                                   \
    (TarponApi2_BufferFactory * factory, const TarponApi2_MemoryOptions* options,                  \
     const TarponApi2_BufferOptions* buffer_options, size_t size, size_t alignment,                \
     TarponApi2_Buffer** buffer))                                                                  \
  X(TarponApi2_Status, TarponApi2_BufferFactory_AllocateBufferWithFallback,                        \
    (TarponApi2_BufferFactory * factory, const TarponApi2_MemoryOptions* const* options,           \
     int32_t count, size_t size, TarponApi2_Buffer** buffer))                                      \
  X(TarponApi2_Status, TarponApi2_BufferFactory_ImportBufferByFd,                                  \
    (TarponApi2_BufferFactory * factory, const TarponApi2_BufferOptions* options, int32_t kind,    \
     int fd, size_t size, uint64_t offset, TarponApi2_Buffer** buffer))                            \
  X(TarponApi2_Status, TarponApi2_BufferFactory_ImportBufferByFd2,                                 \
    (TarponApi2_BufferFactory * factory, const TarponApi2_BufferOptions* options, int32_t kind,    \
     int fd, size_t size, uint64_t offset, const TarponApi2_MemoryOptions* memory,                 \
     TarponApi2_Buffer** buffer))                                                                  \
  X(TarponApi2_Status, TarponApi2_BufferFactory_ImportBufferByFd3,                                 \
    (TarponApi2_BufferFactory * factory, const TarponApi2_BufferOptions* options, int32_t kind,    \
     int fd, size_t size, uint64_t offset, bool take_ownership, TarponApi2_Buffer** buffer))       \
  X(TarponApi2_Status, TarponApi2_BufferFactory_ImportBufferByFd4,                                 \
    (TarponApi2_BufferFactory * factory, const TarponApi2_BufferOptions* options, int32_t kind,    \
     int fd, size_t size, uint64_t offset, size_t alignment, TarponApi2_Buffer** buffer))          \
  X(TarponApi2_Status, TarponApi2_BufferFactory_ImportBufferByFd5,                                 \
    (TarponApi2_BufferFactory * factory, const TarponApi2_BufferOptions* options, int32_t kind,    \
     int fd, size_t size, uint64_t offset, size_t alignment, bool take_ownership,                  \
     TarponApi2_Buffer** buffer))                                                                  \
  X(TarponApi2_Status, TarponApi2_BufferFactory_ImportBufferByHostAddress,                         \
    (TarponApi2_BufferFactory * factory, const TarponApi2_BufferOptions* options, void* address,   \
     size_t size, TarponApi2_Buffer** buffer))                                                     \
  X(TarponApi2_Status, TarponApi2_BufferFactory_ImportBufferByHostAddress2,                        \
    (TarponApi2_BufferFactory * factory, const TarponApi2_BufferOptions* options, void* address,   \
     size_t size, const TarponApi2_MemoryOptions* memory, TarponApi2_Buffer** buffer))             \
  X(TarponApi2_Status, TarponApi2_BufferFactory_ImportBufferByHostAddress3,                        \
    (TarponApi2_BufferFactory * factory, const TarponApi2_BufferOptions* options, void* address,   \
     size_t size, bool read_only, TarponApi2_Buffer** buffer))                                     \
  X(TarponApi2_Status, TarponApi2_BufferFactory_ImportBufferByHostAddress4,                        \
    (TarponApi2_BufferFactory * factory, const TarponApi2_BufferOptions* options, void* address,   \
     size_t size, size_t alignment, TarponApi2_Buffer** buffer))                                   \
  X(TarponApi2_Status, TarponApi2_BufferFactory_ImportBufferByHostAddress5,                        \
    (TarponApi2_BufferFactory * factory, const TarponApi2_BufferOptions* options, void* address,   \
     size_t size, size_t alignment, bool read_only, TarponApi2_Buffer** buffer))                   \
  X(size_t, TarponApi2_BufferFactory_GetBufferAlignment,                                           \
    (const TarponApi2_BufferFactory* factory))                                                     \
  X(size_t, TarponApi2_BufferFactory_GetAllocatedBytes, (const TarponApi2_BufferFactory* factory)) \
  X(size_t, TarponApi2_BufferFactory_GetAvailableBytes, (const TarponApi2_BufferFactory* factory)) \
  X(void, TarponApi2_DmaRequest_Free, (TarponApi2_DmaRequest * request))                           \
  X(TarponApi2_Status, TarponApi2_DmaRequest_SetSource,                                            \
    (TarponApi2_DmaRequest * request, TarponApi2_Buffer * from))                                   \
  X(TarponApi2_Status, TarponApi2_DmaRequest_SetDestination,                                       \
    (TarponApi2_DmaRequest * request, TarponApi2_Buffer * to))                                     \
  X(TarponApi2_Status, TarponApi2_DmaRequest_SetPriority,                                          \
    (TarponApi2_DmaRequest * request, int32_t priority))                                           \
  X(void, TarponApi2_Fence_Free, (TarponApi2_Fence * fence))                                       \
  X(bool, TarponApi2_Fence_IsCompleted, (const TarponApi2_Fence* fence))                           \
  X(TarponApi2_Status, TarponApi2_Fence_GetDupFd, (const TarponApi2_Fence* fence, int* fd))        \
  X(int32_t, TarponApi2_Graph_NumInputTensors, (const TarponApi2_Graph* graph))                    \
  X(int32_t, TarponApi2_Graph_NumOutputTensors, (const TarponApi2_Graph* graph))                   \
  X(const TarponApi2_TensorInfo*, TarponApi2_Graph_GetInputTensor,                                 \
    (const TarponApi2_Graph* graph, int32_t index))                                                \
  X(const TarponApi2_TensorInfo*, TarponApi2_Graph_GetOutputTensor,                                \
    (const TarponApi2_Graph* graph, int32_t index))                                                \
  X(void, TarponApi2_WakeLock_Free, (TarponApi2_WakeLock * wake_lock))                             \
  X(int32_t, TarponApi2_WakeLock_GetPowerState, (const TarponApi2_WakeLock* wake_lock))            \
  X(void, TarponApi2_InferenceRequest_Free, (TarponApi2_Request * request))                        \
  X(TarponApi2_Status, TarponApi2_InferenceRequest_AddInput,                                       \
    (TarponApi2_Request * request, int32_t index, TarponApi2_Buffer * buffer))                     \
  X(TarponApi2_Status, TarponApi2_InferenceRequest_AddInput2,                                      \
    (TarponApi2_Request * request, int32_t index, const int32_t* dims, int32_t count,              \
     TarponApi2_Buffer* buffer))                                                                   \
  X(TarponApi2_Status, TarponApi2_InferenceRequest_AddOutput,                                      \
    (TarponApi2_Request * request, int32_t index, TarponApi2_Buffer * buffer))                     \
  X(TarponApi2_Status, TarponApi2_InferenceRequest_GetOutputShape,                                 \
    (const TarponApi2_Request* request, int32_t index, const int32_t** dims, int32_t* count))      \
  X(TarponApi2_Status, TarponApi2_InferenceRequest_GetOutputShapeMutable,                          \
    (TarponApi2_Request * request, int32_t index, int32_t * *dims, int32_t * count))               \
  X(void, TarponApi2_InferenceRequest_FreeOutputShape, (int32_t * dims))                           \
  X(TarponApi2_Status, TarponApi2_InferenceRequest_SetPowerState,                                  \
    (TarponApi2_Request * request, int32_t state))                                                 \
  X(TarponApi2_Status, TarponApi2_InferenceRequest_SetMemoryPowerState,                            \
    (TarponApi2_Request * request, int32_t state))                                                 \
  X(TarponApi2_Status, TarponApi2_InferenceRequest_SetPriority,                                    \
    (TarponApi2_Request * request, int32_t priority))                                              \
  X(void, TarponApi2_Request_TimingInfo_Free, (TarponApi2_TimingInfo * timing))                    \
  X(TarponApi2_TimingInfo*, TarponApi2_Request_TimingInfo_Dup,                                     \
    (const TarponApi2_TimingInfo* timing))                                                         \
  X(int64_t, TarponApi2_Request_TimingInfo_GetCreatedNsec, (const TarponApi2_TimingInfo* timing))  \
  X(int64_t, TarponApi2_Request_TimingInfo_GetTimeoutStartNsec,                                    \
    (const TarponApi2_TimingInfo* timing))                                                         \
  X(int64_t, TarponApi2_Request_TimingInfo_GetEnqueuedNsec, (const TarponApi2_TimingInfo* timing)) \
  X(int64_t, TarponApi2_Request_TimingInfo_GetSubmittedNsec,                                       \
    (const TarponApi2_TimingInfo* timing))                                                         \
  X(int64_t, TarponApi2_Request_TimingInfo_GetCompletedNsec,                                       \
    (const TarponApi2_TimingInfo* timing))                                                         \
  X(int64_t, TarponApi2_Request_TimingInfo_GetKelWorkNsec, (const TarponApi2_TimingInfo* timing))  \
  X(void, TarponApi2_Request_Future_Status_Free, (TarponApi2_FutureStatus * future))               \
  X(TarponApi2_Status, TarponApi2_Request_Future_Status_Get, (TarponApi2_FutureStatus * future))   \
  X(TarponApi2_Status, TarponApi2_Request_Future_Status_WaitFor,                                   \
    (TarponApi2_FutureStatus * future, int64_t timeout_ns, bool* ready))                           \
  X(bool, TarponApi2_Request_Future_Status_IsValid, (const TarponApi2_FutureStatus* future))       \
  X(void, TarponApi2_Request_Free, (TarponApi2_Request * request))                                 \
  X(TarponApi2_Status, TarponApi2_Request_SetDependency_Request,                                   \
    (TarponApi2_Request * request, TarponApi2_Request * dependency))                               \
  X(TarponApi2_Status, TarponApi2_Request_Wait, (TarponApi2_Request * request))                    \
  X(TarponApi2_Status, TarponApi2_Request_GetFuture,                                               \
    (TarponApi2_Request * request, TarponApi2_FutureStatus * *future))                             \
  X(uint64_t, TarponApi2_Request_Id, (const TarponApi2_Request* request))                          \
  X(TarponApi2_Status, TarponApi2_Request_GetTiming,                                               \
    (const TarponApi2_Request* request, TarponApi2_TimingInfo** timing))                           \
  X(bool, TarponApi2_Request_IsCompleted, (const TarponApi2_Request* request))                     \
  X(TarponApi2_Status, TarponApi2_Request_SetDependency_Fence,                                     \
    (TarponApi2_Request * request, TarponApi2_Fence * fence))                                      \
  X(TarponApi2_Status, TarponApi2_Request_SetPreCompletionCallback,                                \
    (TarponApi2_Request * request, TarponApi2_Callback callback, void* user_data))                 \
  X(TarponApi2_Status, TarponApi2_Request_CreateViiCommand,                                        \
    (TarponApi2_Request * request, uint8_t * *command, size_t * size))                             \
  X(void, TarponApi2_Request_FreeViiCommand, (uint8_t * command))                                  \
  X(TarponApi2_Status, TarponApi2_EventManager_DonateDefaultLooper,                                \
    (TarponApi2_EventManager * manager))                                                           \
  X(void, TarponApi2_EventManager_Shutdown, (TarponApi2_EventManager * manager))                   \
  X(TarponApi2_Status, TarponApi2_EventManager_ScheduleAlarmIn,                                    \
    (TarponApi2_EventManager * manager, int64_t delay_us, TarponApi2_Callback callback,            \
     void* user_data, uint64_t* id))                                                               \
  X(TarponApi2_Status, TarponApi2_EventManager_RunFunction,                                        \
    (TarponApi2_EventManager * manager, TarponApi2_Callback callback, void* user_data))            \
  X(TarponApi2_Status, TarponApi2_EventManager_MonitorFdStateChange,                               \
    (TarponApi2_EventManager * manager, int fd, int32_t watch, TarponApi2_FdCallback callback,     \
     void* user_data, uint64_t* id))                                                               \
  X(bool, TarponApi2_EventManager_Cancel, (TarponApi2_EventManager * manager, uint64_t id))        \
  X(void, TarponApi2_EventManager_GracefulCancel,                                                  \
    (TarponApi2_EventManager * manager, uint64_t id))                                              \
  X(void, TarponApi2_VirtualDevice_FreeAcceleratorResourceList, (int32_t * resources))             \
  X(void, TarponApi2_VirtualDevice_FreeDevicePaths, (char** paths, int32_t count))                 \
  X(void, TarponApi2_VirtualDevice_Free, (TarponApi2_VirtualDevice * device))                      \
  X(int32_t, TarponApi2_VirtualDevice_NumChips, (const TarponApi2_VirtualDevice* device))          \
  X(int32_t, TarponApi2_VirtualDevice_McpId, (const TarponApi2_VirtualDevice* device))             \
  X(TarponApi2_Status, TarponApi2_VirtualDevice_ChipIds,                                           \
    (const TarponApi2_VirtualDevice* device, int32_t** ids, int32_t* count))                       \
  X(TarponApi2_Status, TarponApi2_VirtualDevice_DevicePaths,                                       \
    (const TarponApi2_VirtualDevice* device, char*** paths, int32_t* count))                       \
  X(TarponApi2_Status, TarponApi2_VirtualDevice_RegisterGraph,                                     \
    (TarponApi2_VirtualDevice * device, const void* executable, size_t size, int32_t option_a,     \
     int32_t option_b, int32_t register_param, int32_t option_d, TarponApi2_Graph** graph))        \
  X(TarponApi2_Status, TarponApi2_VirtualDevice_RegisterGraphByBuffer,                             \
    (TarponApi2_VirtualDevice * device, TarponApi2_Buffer * executable, int32_t option_a,          \
     int32_t register_param, int32_t option_c, TarponApi2_Graph * *graph))                         \
  X(TarponApi2_Status, TarponApi2_VirtualDevice_UnregisterGraph,                                   \
    (TarponApi2_VirtualDevice * device, TarponApi2_Graph * graph))                                 \
  X(TarponApi2_Status, TarponApi2_VirtualDevice_CreateInferenceRequest,                            \
    (TarponApi2_VirtualDevice * device, TarponApi2_Graph * graph, TarponApi2_Request * *request))  \
  X(TarponApi2_Status, TarponApi2_VirtualDevice_CreateWakeLock,                                    \
    (TarponApi2_VirtualDevice * device, int32_t power_state, TarponApi2_WakeLock * *wake_lock))    \
  X(TarponApi2_Status, TarponApi2_VirtualDevice_CreateKelAndMemoryWakeLock,                        \
    (TarponApi2_VirtualDevice * device, int32_t power_state, int32_t memory_power_state,           \
     TarponApi2_WakeLock * *wake_lock))                                                            \
  X(TarponApi2_Status, TarponApi2_VirtualDevice_CreateAcquireWakeLockRequest,                      \
    (TarponApi2_VirtualDevice * device, TarponApi2_WakeLock * wake_lock,                           \
     TarponApi2_Request * *request))                                                               \
  X(TarponApi2_Status, TarponApi2_VirtualDevice_CreateReleaseWakeLockRequest,                      \
    (TarponApi2_VirtualDevice * device, TarponApi2_WakeLock * wake_lock,                           \
     TarponApi2_Request * *request))                                                               \
  X(TarponApi2_Status, TarponApi2_VirtualDevice_Submit,                                            \
    (TarponApi2_VirtualDevice * device, TarponApi2_Request * request))                             \
  X(TarponApi2_Status, TarponApi2_VirtualDevice_SubmitFenced,                                      \
    (TarponApi2_VirtualDevice * device, TarponApi2_Request * request, TarponApi2_Fence * *fence))  \
  X(TarponApi2_Status, TarponApi2_VirtualDevice_ImportFence,                                       \
    (TarponApi2_VirtualDevice * device, int fd, TarponApi2_Fence** fence))                         \
  X(TarponApi2_BufferFactory*, TarponApi2_VirtualDevice_GetBufferFactory,                          \
    (TarponApi2_VirtualDevice * device))                                                           \
  X(TarponApi2_Status, TarponApi2_VirtualDevice_SetDefaultPriority,                                \
    (TarponApi2_VirtualDevice * device, int32_t priority))                                         \
  X(uint32_t, TarponApi2_VirtualDevice_InError, (const TarponApi2_VirtualDevice* device))          \
  X(TarponApi2_Status, TarponApi2_VirtualDevice_GetMasterDeviceFd,                                 \
    (const TarponApi2_VirtualDevice* device, int* fd))                                             \
  X(TarponApi2_ConfigPair*, TarponApi2_TimedWakeLockManager_ConfigPair_Create,                     \
    (int32_t power_state, int64_t timeout_us))                                                     \
  X(TarponApi2_ConfigPair*, TarponApi2_TimedWakeLockManager_ConfigPair_Create_2,                   \
    (int32_t power_state, int32_t memory_power_state, int64_t timeout_us))                         \
  X(void, TarponApi2_TimedWakeLockManager_ConfigPair_Free, (TarponApi2_ConfigPair * pair))         \
  X(int32_t, TarponApi2_TimedWakeLockManager_ConfigPair_GetPowerState,                             \
    (const TarponApi2_ConfigPair* pair))                                                           \
  X(int32_t, TarponApi2_TimedWakeLockManager_ConfigPair_GetMemoryPowerState,                       \
    (const TarponApi2_ConfigPair* pair))                                                           \
  X(int64_t, TarponApi2_TimedWakeLockManager_ConfigPair_GetTimeoutUsec,                            \
    (const TarponApi2_ConfigPair* pair))                                                           \
  X(TarponApi2_Status, TarponApi2_TimedWakeLockManager_Create,                                     \
    (TarponApi2_ConfigPair* const* pairs, int32_t count, TarponApi2_EventManager* events,          \
     TarponApi2_Callback inactivity, TarponApi2_VirtualDevice* device,                             \
     TarponApi2_TimedWakeLockManager** manager))                                                   \
  X(void, TarponApi2_TimedWakeLockManager_Free, (TarponApi2_TimedWakeLockManager * manager))       \
  X(TarponApi2_Status, TarponApi2_TimedWakeLockManager_NotifySubmission,                           \
    (TarponApi2_TimedWakeLockManager * manager))                                                   \
  X(TarponApi2_Status, TarponApi2_TimedWakeLockManager_NotifyCompletion,                           \
    (TarponApi2_TimedWakeLockManager * manager))                                                   \
  X(TarponApi2_Status, TarponApi2_TimedWakeLockManager_RegisterInactivityTimeoutCallback,          \
    (TarponApi2_TimedWakeLockManager * manager, TarponApi2_Callback callback, void* user_data))    \
  X(int32_t, TarponApi2_PlatformTypeFromString, (const char* name))                                \
  X(int32_t, TarponApi2_ChipFamilyFromString, (const char* name))                                  \
  X(bool, TarponApi2_OnlyAllowSingleChipDevice, (void))                                            \
  X(bool, TarponApi2_AllowsMultiChipDevice, (void))                                                \
  X(bool, TarponApi2_AllowsSingleChipDevice, (void))                                               \
  X(int32_t, TarponApi2_GetVersionInfo, (int32_t * minor))                                         \
  X(const char*, TarponApi2_GetBuildInfo, (void))                                                  \
  X(TarponApi2_Status, TarponDelegate_GetDefaultDeviceSpec,                                        \
    (int32_t * chip_family, bool* has_selector, int32_t* selector, int32_t* param,                 \
     const char* const** paths, int32_t* path_count))                                              \
  X(TarponApi2_Status, TarponDelegate_CreateVirtualDevice2,                                        \
    (int32_t chip_family, bool has_selector, int32_t selector, int32_t param,                      \
     const char* const* paths, int32_t path_count, const int* fds, int32_t fd_count,               \
     TarponDelegate_Device** device))                                                              \
  X(TarponApi2_Status, TarponDelegate_CreateVirtualDevice,                                         \
    (int32_t chip_family, bool has_selector, int32_t selector, int32_t param,                      \
     const char* const* paths, int32_t path_count, TarponDelegate_Device** device))                \
  X(TarponApi2_Status, TarponDelegate_WrapVirtualDevice,                                           \
    (TarponApi2_VirtualDevice * virtual_device, TarponDelegate_Device * *device))                  \
  X(void, TarponDelegate_VirtualDevice_Free, (TarponDelegate_Device * device))                     \
  X(TarponApi2_VirtualDevice*, TarponDelegate_CorvaxDevice_GetVirtualDevice,                       \
    (TarponDelegate_Device * device))                                                              \
  X(TarponApi2_EventManager*, TarponDelegate_CorvaxDevice_GetEventManager,                         \
    (TarponDelegate_Device * device))                                                              \
  X(int32_t, TarponDelegate_GetNumberOfActiveVirtualDevices, (void))                               \
  X(int32_t, TarponDelegate_GetVersionInfo, (int32_t * minor))                                     \
  X(const char*, TarponDelegate_GetBuildInfo, (void))

#define TARPON_RUNTIME_DECLARE_(result, name, parameters) result name parameters;
TARPON_RUNTIME_ENTRY_POINTS(TARPON_RUNTIME_DECLARE_)
#undef TARPON_RUNTIME_DECLARE_

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* PLATFORMS_TARPON_API2_STABLE_CORVAX_RUNTIME_API_H_ */
