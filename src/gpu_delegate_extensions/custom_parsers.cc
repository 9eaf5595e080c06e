// The parsers of the custom operators that the GPU delegates can run.
#include "tensorflow/lite/delegates/gpu/common/custom_parsers.h"

#include <memory>

#include "gpu_delegate_extensions/alignment_points_to_transform_matrix.h"
#include "gpu_delegate_extensions/keep_if_max_2d_pt2.h"
#include "gpu_delegate_extensions/landmarks_to_transform_matrix.h"
#include "gpu_delegate_extensions/roi_to_transform_matrix.h"
#include "gpu_delegate_extensions/transform_landmarks.h"
#include "gpu_delegate_extensions/transform_tensor_bilinear.h"
#include "tensorflow/lite/delegates/gpu/common/unimplemented_operation_parser.h"

namespace tflite {
namespace gpu {
namespace {

// Gives the parsers one plain function signature, so that the constexpr table can hold them as
// function pointers and nothing is constructed until a name matches.
template <typename Parser>
std::unique_ptr<TFLiteOperationParser> New() {
  return std::make_unique<Parser>();
}

struct CustomOperator {
  absl::string_view code;
  std::unique_ptr<TFLiteOperationParser> (*new_parser)();
};

// Names may share a parser. For the two landmarks names the registered version, not the name,
// decides how the node is read.
constexpr CustomOperator kCustomOperators[] = {
    {"KeepIfMax2D", New<KeepIfMax2dPt2OperationParser>},
    {"TransformTensor", New<TransformTensorBilinearOperationParser>},
    {"TransformTensorBilinear", New<TransformTensorBilinearOperationParser>},
    {"TransformLandmarks", New<TransformLandmarksOperationParser>},
    {"RoIToTransformMatrix", New<RoIToTransformMatrixOperationParser>},
    {"Landmarks2TransformMatrix", New<LandmarksToTransformMatrixOperationParser>},
    {"Landmarks2TransformMatrixV2", New<LandmarksToTransformMatrixOperationParser>},
    {"AlignmentPointsToTransformMatrix", New<AlignmentPointsToTransformMatrixOperationParser>},
};

}  // namespace

// Scans the table for an exact, case-sensitive match and hands the caller a new parser that it
// owns. An unknown name yields a parser that reports the operation as unimplemented, so the result
// is never null.
std::unique_ptr<TFLiteOperationParser> NewCustomOperationParser(absl::string_view op_name) {
  for (const CustomOperator& custom : kCustomOperators) {
    if (custom.code == op_name) return custom.new_parser();
  }
  return std::make_unique<UnimplementedOperationParser>(op_name);
}

}  // namespace gpu
}  // namespace tflite
