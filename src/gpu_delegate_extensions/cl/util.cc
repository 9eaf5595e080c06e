// OpenCL helpers for the Adreno image extensions, in place of the delegate's defaults.
#include "tensorflow/lite/delegates/gpu/cl/util.h"

#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gpu_delegate_extensions/cl/qcom_util.h"
#include "tensorflow/lite/delegates/gpu/cl/opencl_wrapper.h"
#include "util/status.h"

namespace tflite::gpu::cl {
namespace {

// The weight-image object type and its descriptor: an image descriptor followed by the kernel's
// centre and flags.
constexpr cl_mem_object_type kWeightImageType = 0x4110;
struct WeightImageDescriptor {
  cl_image_desc image;
  cl_ulong center_x;
  cl_ulong center_y;
  cl_ulong flags;
};

}  // namespace

absl::Status CreateQcomConvolutionFilter(cl_context context, int kernel_x, int kernel_y,
                                         cl_mem* filter, const void* data) {
  WeightImageDescriptor desc{};
  desc.image.image_type = kWeightImageType;
  desc.image.image_width = kernel_x;
  desc.image.image_height = kernel_y;
  desc.image.image_array_size = 1;
  desc.center_x = kernel_x / 2;
  desc.center_y = kernel_y / 2;
  const cl_image_format format{CL_R, CL_HALF_FLOAT};
  cl_int error = CL_SUCCESS;
  *filter = clCreateImage(context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, &format, &desc.image,
                          const_cast<void*>(data), &error);
  if (error != CL_SUCCESS) {
    return util::UnknownError(
        absl::StrCat("Failed to create special Qcom filter image(clCreateImage) - ", error));
  }
  return absl::OkStatus();
}

// The delegate hides nothing that the device offers: the recordable queues and image operations
// are used where they exist.
std::vector<std::string> GetUnsupportedExtensions() { return {}; }

std::vector<std::pair<std::string, std::string>> GetQcomImageDefines() {
  return {{"CONVOLVE_IMAGE_F16", "qcom_convolve_imageh"},
          {"READ_IMAGE_2x2_F16", "qcom_read_imageh_2x2"}};
}

std::vector<std::pair<std::string, std::string>> GetClSpecificDefines() {
  return GetQcomImageDefines();
}

}  // namespace tflite::gpu::cl
