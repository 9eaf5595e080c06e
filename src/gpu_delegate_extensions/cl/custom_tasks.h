// OpenCL operations of the custom operators. A Select... function checks the node's attributes and
// fills `operation`; on failure it leaves `operation` as it was.
#pragma once

#include <memory>

#include "absl/status/status.h"
#include "gpu_delegate_extensions/keep_if_max_2d_pt2.h"
#include "gpu_delegate_extensions/landmarks_to_transform_matrix.h"
#include "gpu_delegate_extensions/roi_to_transform_matrix.h"
#include "gpu_delegate_extensions/transform_landmarks.h"
#include "gpu_delegate_extensions/transform_tensor_bilinear.h"
#include "tensorflow/lite/delegates/gpu/common/model.h"
#include "tensorflow/lite/delegates/gpu/common/task/gpu_operation.h"

namespace tflite {
namespace gpu {

using OperationSlot = std::unique_ptr<GPUOperation>;

// The five Select functions keep one parameter list and return type because SelectDefault stores
// them in a single table of function pointers. A change to one signature has to be made to all
// five and to that table.
absl::Status SelectKeepIfMax2dPt2(const OperationDef& op_def, const Node& node,
                                  OperationSlot* operation);
// Two versions share this one selector, each with an attribute struct of its own. Attributes of
// another type, such as those of the RoI operator, give InvalidArgument with a message that names
// versions 1 and 2.
absl::Status SelectLandmarksToTransformMatrix(const OperationDef& op_def, const Node& node,
                                              OperationSlot* operation);
// Attributes with version 2 give InvalidArgument here, and likewise in the two selectors that
// follow.
absl::Status SelectRoIToTransformMatrix(const OperationDef& op_def, const Node& node,
                                        OperationSlot* operation);
absl::Status SelectTransformLandmarks(const OperationDef& op_def, const Node& node,
                                      OperationSlot* operation);
absl::Status SelectTransformTensorBilinear(const OperationDef& op_def, const Node& node,
                                           OperationSlot* operation);

// The Create functions return the operation by value and have no status, so they can't report bad
// attributes. Version checks therefore belong before the call, in the Select functions.
GPUOperation CreateKeepIfMax2dPt2(const OperationDef& definition,
                                  const KeepIfMax2dPt2Attributes& attr);
GPUOperation CreateLandmarksToTransformMatrixV1(const OperationDef& definition,
                                                const LandmarksToTransformMatrixV1Attributes& attr);
// V1 and V2 take different attribute structs, so the version has to be settled before one of them
// is called.
GPUOperation CreateLandmarksToTransformMatrixV2(const OperationDef& definition,
                                                const LandmarksToTransformMatrixV2Attributes& attr);
GPUOperation CreateRoIToTransformMatrix(const OperationDef& definition,
                                        const RoIToTransformMatrixAttributes& attr);
GPUOperation CreateTransformLandmarks(const OperationDef& definition,
                                      const TransformLandmarksAttributes& attr);
GPUOperation CreateTransformTensorBilinear(const OperationDef& definition,
                                           const TransformTensorBilinearAttributes& attr);

}  // namespace gpu
}  // namespace tflite
