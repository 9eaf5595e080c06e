#pragma once

#include <memory>
#include <vector>

#include "absl/status/statusor.h"
#include "platforms/tarpon/tflite/delegate_data.h"
#include "platforms/tarpon/tflite/delegate_op_data.h"
#include "tensorflow/lite/core/c/common.h"

namespace tflite {
class Subgraph;
}  // namespace tflite

namespace platforms::tarpon::tflite {

// The executable of a partition: looked up by token when the service can, compiled otherwise.
// `subgraphs` begins with the partition's own and goes on with the callees of its control flow.
absl::StatusOr<std::unique_ptr<DelegateOpData>> CompileGraph(
    const std::vector<::tflite::Subgraph*>& subgraphs, const TfLiteDelegateParams& params,
    GraphCompilerDelegateData* delegate_data);

}  // namespace platforms::tarpon::tflite
