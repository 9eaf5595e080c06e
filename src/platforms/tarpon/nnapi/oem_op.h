// One precompiled accelerator executable as an NNAPI model of a single vendor operation, compiled
// for the accelerator's NNAPI device and run on inputs and outputs in NNAPI memory.
//
// Sequence: construct, build once with one of the two Build functions (a failed build may be
// tried again), then Execute any number of times. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "absl/status/status.h"
#include "platforms/tarpon/driver/executable_layers_info.h"
#include "platforms/tarpon/nnapi/nnapi_wrapper.h"
#include "tensorflow/lite/nnapi/NeuralNetworksTypes.h"

namespace platforms::tarpon::nnapi {

class OemOp {
 public:
  // `executable` is a package, which must outlive this object unchanged. A negative preference
  // leaves NNAPI's default.
  OemOp(const uint8_t* executable, size_t size, int32_t execution_preference);
  ~OemOp();
  OemOp(const OemOp&) = delete;
  OemOp& operator=(const OemOp&) = delete;

  // Chooses the device and reads the package's layers.
  absl::Status Init();
  // The model takes the executable as a copied constant.
  absl::Status BuildWithExecutableValue();
  // The model takes the executable from `offset` in `memory`, which must outlive this object.
  absl::Status BuildWithExecutableMemory(const wrapper::Memory& memory, size_t offset);

  // One run over `batches` batches. Layer i's data lies at offset i of its memory, and takes
  // batches times the layer's size.
  absl::Status Execute(int batches, const wrapper::Memory& input_memory,
                       const std::vector<int64_t>& input_offsets,
                       const wrapper::Memory& output_memory,
                       const std::vector<int64_t>& output_offsets);

  // Null until Init has succeeded.
  const driver::ExecutableLayersInfo* layers() const { return layers_.get(); }

 private:
  // Frees what an earlier attempt built and starts an empty model.
  absl::Status StartModel();
  absl::Status AddExecutableOperand();
  absl::Status BuildModel();
  void FreeModel();

  const uint8_t* const executable_;
  const size_t size_;
  const int32_t execution_preference_;
  std::unique_ptr<driver::ExecutableLayersInfo> layers_;
  ANeuralNetworksModel* model_ = nullptr;
  ANeuralNetworksCompilation* compilation_ = nullptr;
  wrapper::Device device_;
};

}  // namespace platforms::tarpon::nnapi
