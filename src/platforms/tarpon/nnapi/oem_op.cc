#include "platforms/tarpon/nnapi/oem_op.h"

#include "absl/log/log.h"
#include "platforms/tarpon/driver/package_registry.h"
#include "platforms/tarpon/nnapi/nnapi_functions.h"
#include "util/status.h"
#include "util/status_macros.h"

namespace platforms::tarpon::nnapi {
namespace {

// The names under which the accelerator appears to NNAPI.
const absl::flat_hash_set<std::string>& AcceleratorNames() {
  static const auto* const names =
      new absl::flat_hash_set<std::string>{"tarpon", "corvax", "orvane-corvax"};
  return *names;
}

struct OperandType {
  explicit OperandType(std::vector<uint32_t> dimensions) : dimensions(std::move(dimensions)) {
    type = {.type = kTensorOemByte,
            .dimensionCount = static_cast<uint32_t>(this->dimensions.size()),
            .dimensions = this->dimensions.data(),
            .scale = 0.0f,
            .zeroPoint = 0};
  }
  OperandType(const OperandType&) = delete;
  OperandType& operator=(const OperandType&) = delete;

  std::vector<uint32_t> dimensions;
  ANeuralNetworksOperandType type;
};

std::vector<uint32_t> Range(uint32_t first, uint32_t count) {
  std::vector<uint32_t> indices(count);
  for (uint32_t i = 0; i < count; ++i) indices[i] = first + i;
  return indices;
}

}  // namespace

OemOp::OemOp(const uint8_t* executable, size_t size, int32_t execution_preference)
    : executable_(executable), size_(size), execution_preference_(execution_preference) {}

OemOp::~OemOp() { FreeModel(); }

void OemOp::FreeModel() {
  if (compilation_ != nullptr) VORA_NNAPI_FREE(ANeuralNetworksCompilation_free, compilation_);
  compilation_ = nullptr;
  if (model_ != nullptr) VORA_NNAPI_FREE(ANeuralNetworksModel_free, model_);
  model_ = nullptr;
}

absl::Status OemOp::Init() {
  VORA_RETURN_IF_ERROR(device_.Init(AcceleratorNames()));
  VORA_ASSIGN_OR_RETURN(layers_,
                        driver::PackageRegistry::GetMainExecutableLayersInfo(executable_, size_));
  return absl::OkStatus();
}

absl::Status OemOp::StartModel() {
  // Operands of a failed attempt would shift the numbering of this one.
  FreeModel();
  VORA_RETURN_IF_ERROR(VORA_NNAPI_CALL(ANeuralNetworksModel_create, &model_));
  return absl::OkStatus();
}

absl::Status OemOp::AddExecutableOperand() {
  const OperandType executable({static_cast<uint32_t>(size_)});
  VORA_RETURN_IF_ERROR(VORA_NNAPI_CALL(ANeuralNetworksModel_addOperand, model_, &executable.type));
  return absl::OkStatus();
}

absl::Status OemOp::BuildWithExecutableValue() {
  VORA_RETURN_IF_ERROR(Init());
  VORA_RETURN_IF_ERROR(StartModel());
  VORA_RETURN_IF_ERROR(AddExecutableOperand());
  VORA_RETURN_IF_ERROR(
      VORA_NNAPI_CALL(ANeuralNetworksModel_setOperandValue, model_, 0, executable_, size_));
  return BuildModel();
}

absl::Status OemOp::BuildWithExecutableMemory(const wrapper::Memory& memory, size_t offset) {
  if (!memory.valid()) return util::FailedPreconditionError("Model memory is invalid.");
  VORA_RETURN_IF_ERROR(Init());
  VORA_RETURN_IF_ERROR(StartModel());
  VORA_RETURN_IF_ERROR(AddExecutableOperand());
  VORA_RETURN_IF_ERROR(VORA_NNAPI_CALL(ANeuralNetworksModel_setOperandValueFromMemory, model_, 0,
                                       memory.get(), offset, size_));
  return BuildModel();
}

absl::Status OemOp::BuildModel() {
  const uint32_t inputs = layers_->NumInputLayers();
  const uint32_t outputs = layers_->NumOutputLayers();
  for (uint32_t i = 0; i < inputs; ++i) {
    const OperandType type({0, layers_->InputLayer(i)->SizeBytes()});
    VORA_RETURN_IF_ERROR(VORA_NNAPI_CALL(ANeuralNetworksModel_addOperand, model_, &type.type));
  }
  for (uint32_t j = 0; j < outputs; ++j) {
    const OperandType type({0, layers_->OutputLayer(j)->SizeBytes()});
    VORA_RETURN_IF_ERROR(VORA_NNAPI_CALL(ANeuralNetworksModel_addOperand, model_, &type.type));
  }
  // The executable comes first among the operation's inputs, but it is a constant of the model.
  const std::vector<uint32_t> operation_inputs = Range(0, inputs + 1);
  const std::vector<uint32_t> model_inputs = Range(1, inputs);
  const std::vector<uint32_t> model_outputs = Range(1 + inputs, outputs);
  VORA_RETURN_IF_ERROR(VORA_NNAPI_CALL(ANeuralNetworksModel_addOperation, model_, kOemOperation,
                                       operation_inputs.size(), operation_inputs.data(),
                                       model_outputs.size(), model_outputs.data()));
  VORA_RETURN_IF_ERROR(VORA_NNAPI_CALL(ANeuralNetworksModel_identifyInputsAndOutputs, model_,
                                       model_inputs.size(), model_inputs.data(),
                                       model_outputs.size(), model_outputs.data()));
  VORA_RETURN_IF_ERROR(VORA_NNAPI_CALL(ANeuralNetworksModel_finish, model_));
  VORA_RETURN_IF_ERROR(device_.CreateCompilation(model_, &compilation_));
  if (execution_preference_ < 0) {
    LOG(WARNING) << "Execution preference is not set, using NNAPI default.";
  } else {
    VORA_RETURN_IF_ERROR(VORA_NNAPI_CALL(ANeuralNetworksCompilation_setPreference, compilation_,
                                         execution_preference_));
  }
  VORA_RETURN_IF_ERROR(VORA_NNAPI_CALL(ANeuralNetworksCompilation_finish, compilation_));
  return absl::OkStatus();
}

absl::Status OemOp::Execute(int batches, const wrapper::Memory& input_memory,
                            const std::vector<int64_t>& input_offsets,
                            const wrapper::Memory& output_memory,
                            const std::vector<int64_t>& output_offsets) {
  if (compilation_ == nullptr || layers_ == nullptr) {
    return util::FailedPreconditionError("The NNAPI model has not been built.");
  }
  ANeuralNetworksExecution* execution = nullptr;
  ANeuralNetworksEvent* event = nullptr;
  const auto run = [&]() -> absl::Status {
    VORA_RETURN_IF_ERROR(
        VORA_NNAPI_CALL(ANeuralNetworksExecution_create, compilation_, &execution));
    for (int i = 0; i < layers_->NumInputLayers(); ++i) {
      const uint32_t size = layers_->InputLayer(i)->SizeBytes();
      const OperandType type({static_cast<uint32_t>(batches), size});
      VORA_RETURN_IF_ERROR(VORA_NNAPI_CALL(ANeuralNetworksExecution_setInputFromMemory, execution,
                                           i, &type.type, input_memory.get(), input_offsets[i],
                                           static_cast<size_t>(size) * batches));
    }
    for (int j = 0; j < layers_->NumOutputLayers(); ++j) {
      const uint32_t size = layers_->OutputLayer(j)->SizeBytes();
      const OperandType type({static_cast<uint32_t>(batches), size});
      VORA_RETURN_IF_ERROR(VORA_NNAPI_CALL(ANeuralNetworksExecution_setOutputFromMemory, execution,
                                           j, &type.type, output_memory.get(), output_offsets[j],
                                           static_cast<size_t>(size) * batches));
    }
    if (device_.device() != nullptr) {
      VORA_RETURN_IF_ERROR(VORA_NNAPI_CALL(ANeuralNetworksExecution_compute, execution));
    } else {
      VORA_RETURN_IF_ERROR(
          VORA_NNAPI_CALL(ANeuralNetworksExecution_startCompute, execution, &event));
      VORA_RETURN_IF_ERROR(VORA_NNAPI_CALL(ANeuralNetworksEvent_wait, event));
    }
    return absl::OkStatus();
  };
  absl::Status status = run();
  if (event != nullptr) VORA_NNAPI_FREE(ANeuralNetworksEvent_free, event);
  if (execution != nullptr) VORA_NNAPI_FREE(ANeuralNetworksExecution_free, execution);
  return status;
}

}  // namespace platforms::tarpon::nnapi
