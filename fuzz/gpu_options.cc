// The options of the GPU delegates' custom operators: every operator's reader sees every input, and
// so does the generic walk over the option map.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "gpu_delegate_extensions/alignment_points_to_transform_matrix.h"
#include "gpu_delegate_extensions/custom_options.h"
#include "gpu_delegate_extensions/keep_if_max_2d_pt2.h"
#include "gpu_delegate_extensions/landmarks_to_transform_matrix.h"
#include "gpu_delegate_extensions/roi_to_transform_matrix.h"
#include "gpu_delegate_extensions/transform_landmarks.h"
#include "gpu_delegate_extensions/transform_tensor_bilinear.h"

namespace tflite::gpu {
namespace {

// The same bytes go first through the generic option walk, where each value is put through four
// conversions whatever its type, and then through the operators' own readers. Results are
// discarded, so an input fails only by crashing or tripping a sanitizer. The last reader takes a
// node instead of a pointer and length, so one is built by hand.
void ReadEveryOption(const uint8_t* data, size_t size) {
  ForEachOption(ReadOptions(data, size), [](absl::string_view, flexbuffers::Reference value) {
    (void)OptionInt(value);
    (void)OptionFloat(value);
    (void)OptionHW(value);
    (void)OptionPairs(value);
  });
}

// Attributes and Shape are deduced from the reader's signature. With if constexpr only the call
// that fits is compiled, with or without the extra shape output.
template <typename Attributes, typename... Shape>
void Read(absl::Status (*read)(const uint8_t*, uint32_t, Attributes*, Shape*...),
          const uint8_t* data, uint32_t size) {
  Attributes attributes;
  BHWC shape;
  if constexpr (sizeof...(Shape) == 0) {
    (void)read(data, size, &attributes);
  } else {
    (void)read(data, size, &attributes, &shape);
  }
}

}  // namespace
}  // namespace tflite::gpu

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tflite::gpu;
  // Beyond 32 bits the cast below would wrap, turning a size of 2^32 + 1 into 1.
  if (size > std::numeric_limits<uint32_t>::max()) return 0;
  const auto length = static_cast<uint32_t>(size);
  ReadEveryOption(data, size);
  Read(ReadAlignmentPointsToTransformMatrixAttributes, data, length);
  Read(ReadLandmarksToTransformMatrixV1Attributes, data, length);
  Read(ReadLandmarksToTransformMatrixV2Attributes, data, length);
  Read(ReadRoIToTransformMatrixV1Attributes, data, length);
  Read(ReadRoIToTransformMatrixV2Attributes, data, length);
  Read(ReadTransformLandmarksV1Attributes, data, length);
  Read(ReadTransformTensorBilinearV1Attributes, data, length);
  Read(ReadTransformTensorBilinearV2Attributes, data, length);

  TfLiteNode node = {};
  node.custom_initial_data = data;
  // The field is an int, so the cap of 2^30 keeps the cast in range.
  node.custom_initial_data_size = static_cast<int>(std::min<size_t>(size, 1 << 30));
  Pooling2DAttributes pooling;
  KeepIfMax2dPt2Attributes keep;
  (void)ReadKeepIfMax2dPt2Attributes(&node, &pooling, &keep);
  return 0;
}
