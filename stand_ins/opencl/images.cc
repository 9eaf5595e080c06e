// The Adreno weight image: a filter of halves, one per tap, that the image-convolution built-ins
// read. The stand-in checks its descriptor and keeps it as a plain image of the same texels.
#include <CL/cl.h>

#include <string>

#include "absl/strings/str_cat.h"
#include "stand_ins/monitor/monitor.h"
#include "stand_ins/opencl/system.h"

namespace {

constexpr cl_mem_object_type kWeightImage = 0x4110;

// The image descriptor followed by the filter's centre and flags.
struct WeightImageDescriptor {
  cl_image_desc image;
  cl_ulong center_x;
  cl_ulong center_y;
  cl_ulong flags;
};

bool IsValidWeightImage(const cl_image_format& format, const WeightImageDescriptor& desc) {
  const cl_image_desc& image = desc.image;
  return format.image_channel_order == CL_R && format.image_channel_data_type == CL_HALF_FLOAT &&
         image.image_width > 0 && image.image_height > 0 && image.image_depth == 0 &&
         image.image_array_size == 1 && image.image_row_pitch == 0 &&
         image.image_slice_pitch == 0 && image.num_mip_levels == 0 && image.num_samples == 0 &&
         image.buffer == nullptr && desc.center_x < image.image_width &&
         desc.center_y < image.image_height && desc.flags == 0;
}

}  // namespace

cl_mem clCreateImage(cl_context context, cl_mem_flags flags, const cl_image_format* format,
                     const cl_image_desc* desc, void* host_ptr, cl_int* error) {
  if (desc == nullptr || desc->image_type != kWeightImage) {
    return STAND_IN_SYSTEM(clCreateImage)(context, flags, format, desc, host_ptr, error);
  }
  const auto& weights = *reinterpret_cast<const WeightImageDescriptor*>(desc);
  const std::string detail =
      absl::StrCat("weight image ", weights.image.image_width, "x", weights.image.image_height,
                   " centre ", weights.center_x, ",", weights.center_y);
  if (stand_in::control::CallFails(__func__, detail) || format == nullptr ||
      !IsValidWeightImage(*format, weights)) {
    if (error != nullptr) *error = CL_INVALID_IMAGE_DESCRIPTOR;
    return nullptr;
  }
  cl_image_desc plain = weights.image;
  plain.image_type = CL_MEM_OBJECT_IMAGE2D;
  return STAND_IN_SYSTEM(clCreateImage)(context, flags, format, &plain, host_ptr, error);
}
