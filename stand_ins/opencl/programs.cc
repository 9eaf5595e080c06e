// Builds the kernels that use the Adreno extensions on PoCL.
#include <CL/cl.h>

#include <cstring>
#include <string>

#include "stand_ins/monitor/monitor.h"
#include "stand_ins/opencl/control.h"
#include "stand_ins/opencl/kernel_source.h"
#include "stand_ins/opencl/system.h"

cl_program clCreateProgramWithSource(cl_context context, cl_uint count, const char** strings,
                                     const size_t* lengths, cl_int* error) {
  std::string source;
  for (cl_uint i = 0; i < count; ++i) {
    source.append(strings[i],
                  lengths == nullptr || lengths[i] == 0 ? std::strlen(strings[i]) : lengths[i]);
  }
  const std::optional<stand_in::control::OpenClGpu> gpu = stand_in::control::PresentedOpenClGpu();
  if (gpu.has_value()) {
    if (source.find("qcom_sub_group_constant_load") != std::string::npos) {
      stand_in::control::NoteCall(__func__, "constant loads");
      source =
          stand_in::opencl::EmulateConstantLoads(std::move(source), gpu->physical_sub_group_id);
    }
    if (gpu->fp16) source = stand_in::opencl::EmulateHalfPrecision(std::move(source));
  }
  source = stand_in::opencl::DeclareSamplers(std::move(source));
  const char* text = source.c_str();
  return STAND_IN_SYSTEM(clCreateProgramWithSource)(context, 1, &text, nullptr, error);
}

cl_int clBuildProgram(cl_program program, cl_uint device_count, const cl_device_id* devices,
                      const char* options, void(CL_CALLBACK* notify)(cl_program, void*),
                      void* user_data) {
  const std::string own = stand_in::opencl::StripAdrenoOptions(options == nullptr ? "" : options);
  return STAND_IN_SYSTEM(clBuildProgram)(program, device_count, devices, own.c_str(), notify,
                                         user_data);
}
