// Presents PoCL's CPU device as a GPU, by default as it is, or as the GPU that a test chose.
#include <CL/cl.h>
#include <CL/cl_ext.h>

#include <cstring>
#include <string>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "stand_ins/monitor/monitor.h"
#include "stand_ins/opencl/control.h"
#include "stand_ins/opencl/system.h"

namespace {

// The Adreno extensions that the stand-in carries out itself.
constexpr const char* kConstantLoadExtensions[] = {"cl_qcom_subgroup_uniform_load",
                                                   "cl_qcom_subgroup_constant_load"};
constexpr cl_device_info kMaxDispatchesPerRecording = 0x41DE;

// Follows OpenCL's query protocol for a fixed answer. The needed size is written before the other
// checks, so a caller with too small a buffer still learns it: a 4-byte answer asked for with size
// 2 sets *size_out to 4 and returns CL_INVALID_VALUE. A null value makes the call a pure size
// query.
cl_int Answer(const void* data, size_t data_size, size_t size, void* value, size_t* size_out) {
  if (size_out != nullptr) *size_out = data_size;
  if (value == nullptr) return CL_SUCCESS;
  if (size < data_size) return CL_INVALID_VALUE;
  std::memcpy(value, data, data_size);
  return CL_SUCCESS;
}

// The terminating null counts towards the size, as OpenCL expects of strings, so "abc" needs 4
// bytes.
cl_int AnswerString(const std::string& text, size_t size, void* value, size_t* size_out) {
  return Answer(text.c_str(), text.size() + 1, size, value, size_out);
}

// Starts from the real device's list and adds what the presented GPU offers. cl_khr_fp16 is
// dropped from the device's own list so that gpu.fp16 alone decides whether it appears, and it
// cannot appear twice.
std::string Extensions(cl_device_id device, const stand_in::control::OpenClGpu& gpu) {
  size_t length = 0;
  STAND_IN_SYSTEM(clGetDeviceInfo)(device, CL_DEVICE_EXTENSIONS, 0, nullptr, &length);
  std::string own(length, '\0');
  STAND_IN_SYSTEM(clGetDeviceInfo)(device, CL_DEVICE_EXTENSIONS, length, own.data(), nullptr);
  // The reported length includes the terminator, which would otherwise stay attached to the last
  // extension's name.
  own.resize(std::strlen(own.c_str()));
  std::vector<std::string> extensions;
  for (absl::string_view extension : absl::StrSplit(own, ' ', absl::SkipEmpty())) {
    if (extension != "cl_khr_fp16") extensions.emplace_back(extension);
  }
  for (const char* extension : kConstantLoadExtensions) extensions.emplace_back(extension);
  if (gpu.recordable_queues) extensions.emplace_back("cl_qcom_recordable_queues");
  if (gpu.fp16) extensions.emplace_back("cl_khr_fp16");
  return absl::StrJoin(extensions, " ");
}

}  // namespace

// The requested type is ignored and the system is asked for all types; a caller looking for a GPU
// would otherwise not be given PoCL's CPU device.
cl_int clGetDeviceIDs(cl_platform_id platform, cl_device_type, cl_uint capacity,
                      cl_device_id* devices, cl_uint* count) {
  if (stand_in::control::CallFails(__func__)) return CL_DEVICE_NOT_FOUND;
  return STAND_IN_SYSTEM(clGetDeviceIDs)(platform, CL_DEVICE_TYPE_ALL, capacity, devices, count);
}

// Answers the queries that describe the presented GPU itself and passes the others to the system,
// as it does with all of them when no GPU is presented.
cl_int clGetDeviceInfo(cl_device_id device, cl_device_info name, size_t size, void* value,
                       size_t* size_out) {
  const std::optional<stand_in::control::OpenClGpu> gpu = stand_in::control::PresentedOpenClGpu();
  if (gpu.has_value()) {
    switch (name) {
      case CL_DEVICE_NAME:
        return AnswerString(gpu->name, size, value, size_out);
      case CL_DEVICE_VENDOR:
        return AnswerString(gpu->vendor, size, value, size_out);
      case CL_DRIVER_VERSION:
        return AnswerString(gpu->driver_version, size, value, size_out);
      case CL_DEVICE_OPENCL_C_VERSION:
        return AnswerString(gpu->opencl_c_version, size, value, size_out);
      case CL_DEVICE_EXTENSIONS:
        return AnswerString(Extensions(device, *gpu), size, value, size_out);
      case CL_DEVICE_MAX_COMPUTE_UNITS: {
        // Answer copies raw bytes, so the value must first have the exact type that OpenCL defines
        // for the query.
        const cl_uint units = gpu->compute_units;
        return Answer(&units, sizeof(units), size, value, size_out);
      }
      case CL_DEVICE_HALF_FP_CONFIG: {
        if (!gpu->fp16) return CL_INVALID_VALUE;
        const cl_device_fp_config config = CL_FP_ROUND_TO_NEAREST | CL_FP_INF_NAN;
        return Answer(&config, sizeof(config), size, value, size_out);
      }
      case kMaxDispatchesPerRecording: {
        // Refused in step with Extensions, which lists cl_qcom_recordable_queues under the same
        // condition.
        if (!gpu->recordable_queues) return CL_INVALID_VALUE;
        const cl_int limit = gpu->max_dispatches_per_recording;
        return Answer(&limit, sizeof(limit), size, value, size_out);
      }
      default:
        break;
    }
  }
  const cl_int result = STAND_IN_SYSTEM(clGetDeviceInfo)(device, name, size, value, size_out);
  // PoCL cannot make an image over a sub-buffer, which the delegate does whenever images are
  // offered.
  if (result == CL_SUCCESS && value != nullptr && name == CL_DEVICE_IMAGE_SUPPORT) {
    *static_cast<cl_bool*>(value) = CL_FALSE;
  }
  return result;
}
