// The Adreno recording entry points, which the OpenCL loader resolves beside the standard ones.
// This header takes the place of the loader's own when the loader is compiled, so a null pointer
// means that the driver does not offer recordings.
#pragma once

#include <CL/cl.h>

#include <cstddef>

namespace tflite::gpu::cl {

// A recording of dispatches, owned by whoever created it.
typedef struct _cl_recording_qcom* cl_recording_qcom;

// The queue property that makes a queue record instead of run.
inline constexpr cl_command_queue_properties kQueueRecordableQcom = 0x40000000;
// The device's limit on dispatches per recording, a cl_int.
inline constexpr cl_device_info kMaxDispatchesPerRecordingQcom = 0x41DE;

typedef cl_recording_qcom(CL_API_CALL* PFN_clNewRecordingQCOM)(cl_command_queue queue,
                                                               cl_int* errcode_ret);
typedef cl_int(CL_API_CALL* PFN_clEndRecordingQCOM)(cl_recording_qcom recording);
typedef cl_int(CL_API_CALL* PFN_clReleaseRecordingQCOM)(cl_recording_qcom recording);
// Replays a recording. The update lists change arguments, offsets and sizes of the recorded
// dispatches; every caller here passes none.
typedef cl_int(CL_API_CALL* PFN_clEnqueueRecordingQCOM)(
    cl_command_queue queue, cl_recording_qcom recording, size_t num_args, const void* args,
    size_t num_global_offsets, const void* global_offsets, size_t num_global_workgroups,
    const void* global_workgroups, size_t num_local_workgroups, const void* local_workgroups,
    cl_uint num_events_in_wait_list, const cl_event* event_wait_list, cl_event* event);

extern PFN_clNewRecordingQCOM clNewRecordingQCOM;
extern PFN_clEndRecordingQCOM clEndRecordingQCOM;
extern PFN_clReleaseRecordingQCOM clReleaseRecordingQCOM;
extern PFN_clEnqueueRecordingQCOM clEnqueueRecordingQCOM;

}  // namespace tflite::gpu::cl

// Expanded inside the loader's function that resolves the entry points.
#define LoadQcomExtensionFunctions()      \
  do {                                    \
    LoadFunction(clNewRecordingQCOM);     \
    LoadFunction(clEndRecordingQCOM);     \
    LoadFunction(clReleaseRecordingQCOM); \
    LoadFunction(clEnqueueRecordingQCOM); \
  } while (false)

// Expanded once, in the loader's namespace.
#define DEFINE_QCOM_FUNCTION_PTRS                              \
  PFN_clNewRecordingQCOM clNewRecordingQCOM = nullptr;         \
  PFN_clEndRecordingQCOM clEndRecordingQCOM = nullptr;         \
  PFN_clReleaseRecordingQCOM clReleaseRecordingQCOM = nullptr; \
  PFN_clEnqueueRecordingQCOM clEnqueueRecordingQCOM = nullptr;
