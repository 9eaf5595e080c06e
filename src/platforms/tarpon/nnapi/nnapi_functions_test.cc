// The binding's result codes, and the rules of the NNAPI that it binds to here.
#include "platforms/tarpon/nnapi/nnapi_functions.h"

#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "gmock/gmock.h"
#include "platforms/tarpon/shared_memory/shared_memory.h"
#include "tests/support/status_matchers.h"

namespace platforms::tarpon::nnapi {
namespace {

namespace fn = functions;

TEST(NnapiResultToStatusTest, NamesEachCode) {
  struct Case {
    int code;
    absl::StatusCode status;
    const char* message;
  };
  for (const Case& c : std::vector<Case>{
           {ANEURALNETWORKS_OUT_OF_MEMORY, absl::StatusCode::kResourceExhausted, "Out of memory."},
           {ANEURALNETWORKS_INCOMPLETE, absl::StatusCode::kFailedPrecondition, "Incomplete."},
           {ANEURALNETWORKS_UNEXPECTED_NULL, absl::StatusCode::kInvalidArgument,
            "Unexpected null."},
           {ANEURALNETWORKS_BAD_DATA, absl::StatusCode::kInvalidArgument, "Bad Data."},
           {ANEURALNETWORKS_OP_FAILED, absl::StatusCode::kInternal, "Op failed."},
           {ANEURALNETWORKS_BAD_STATE, absl::StatusCode::kFailedPrecondition, "Bad state."},
           {ANEURALNETWORKS_UNMAPPABLE, absl::StatusCode::kInvalidArgument,
            "Unmappable file descriptor."},
           {ANEURALNETWORKS_OUTPUT_INSUFFICIENT_SIZE, absl::StatusCode::kInvalidArgument,
            "Insufficient buffer size."},
           {ANEURALNETWORKS_UNAVAILABLE_DEVICE, absl::StatusCode::kUnavailable,
            "Device Unavailable."},
           {12, absl::StatusCode::kUnknown, "NNAPI status code 12."}}) {
    const absl::Status status = NnapiResultToStatus(c.code);
    EXPECT_EQ(status.code(), c.status) << c.code;
    EXPECT_EQ(status.message(), c.message);
  }
  EXPECT_OK(NnapiResultToStatus(ANEURALNETWORKS_NO_ERROR));
}

struct Operand {
  explicit Operand(int32_t type, std::vector<uint32_t> dims) : dimensions(std::move(dims)) {
    value = {type, static_cast<uint32_t>(dimensions.size()), dimensions.data(), 0.0f, 0};
  }
  std::vector<uint32_t> dimensions;
  ANeuralNetworksOperandType value;
};

// A model that adds two vectors of four floats: the stand-in builds it but runs none of it.
TEST(NnapiStandInTest, KeepsTheOrderOfModelsCompilationsAndExecutions) {
  ANeuralNetworksModel* model = nullptr;
  ASSERT_EQ(fn::ANeuralNetworksModel_create()(&model), ANEURALNETWORKS_NO_ERROR);
  const Operand vector(ANEURALNETWORKS_TENSOR_FLOAT32, {4});
  const Operand scalar(ANEURALNETWORKS_INT32, {});
  for (const Operand* operand : {&vector, &vector, &scalar, &vector}) {
    ASSERT_EQ(fn::ANeuralNetworksModel_addOperand()(model, &operand->value), 0);
  }
  const int32_t none = 0;
  EXPECT_EQ(fn::ANeuralNetworksModel_setOperandValue()(model, 2, &none, 2),
            ANEURALNETWORKS_BAD_DATA);
  EXPECT_EQ(fn::ANeuralNetworksModel_setOperandValue()(model, 7, &none, 4),
            ANEURALNETWORKS_BAD_DATA);
  ASSERT_EQ(fn::ANeuralNetworksModel_setOperandValue()(model, 2, &none, 4), 0);
  const uint32_t inputs[] = {0, 1, 2}, outputs[] = {3}, model_inputs[] = {0, 1};
  ASSERT_EQ(
      fn::ANeuralNetworksModel_addOperation()(model, ANEURALNETWORKS_ADD, 3, inputs, 1, outputs),
      0);
  ASSERT_EQ(fn::ANeuralNetworksModel_identifyInputsAndOutputs()(model, 2, model_inputs, 1, outputs),
            0);
  ANeuralNetworksCompilation* compilation = nullptr;
  EXPECT_EQ(fn::ANeuralNetworksCompilation_create()(model, &compilation),
            ANEURALNETWORKS_BAD_STATE);
  ASSERT_EQ(fn::ANeuralNetworksModel_finish()(model), 0);
  EXPECT_EQ(fn::ANeuralNetworksModel_finish()(model), ANEURALNETWORKS_BAD_STATE);
  EXPECT_EQ(fn::ANeuralNetworksModel_addOperand()(model, &vector.value), ANEURALNETWORKS_BAD_STATE);
  ASSERT_EQ(fn::ANeuralNetworksCompilation_create()(model, &compilation), 0);
  // No device runs it.
  EXPECT_EQ(fn::ANeuralNetworksCompilation_finish()(compilation), ANEURALNETWORKS_BAD_DATA);
  ANeuralNetworksExecution* execution = nullptr;
  EXPECT_EQ(fn::ANeuralNetworksExecution_create()(compilation, &execution),
            ANEURALNETWORKS_BAD_STATE);
  fn::ANeuralNetworksCompilation_free()(compilation);
  fn::ANeuralNetworksModel_free()(model);
}

TEST(NnapiStandInTest, MapsMemoryAndRefusesRangesOutsideIt) {
  ASSERT_OK_AND_ASSIGN(const std::unique_ptr<SharedMemory> region,
                       SharedMemory::Create("test region", 8192));
  ANeuralNetworksMemory* memory = nullptr;
  ASSERT_EQ(fn::ANeuralNetworksMemory_createFromFd()(4096, PROT_READ, region->fd, 4096, &memory),
            0);

  // A constant may lie only wholly inside the memory's window, and must fill its operand.
  ANeuralNetworksModel* model = nullptr;
  ASSERT_EQ(fn::ANeuralNetworksModel_create()(&model), 0);
  const Operand bytes(kTensorOemByte, {6});
  ASSERT_EQ(fn::ANeuralNetworksModel_addOperand()(model, &bytes.value), 0);
  EXPECT_EQ(fn::ANeuralNetworksModel_setOperandValueFromMemory()(model, 0, memory, 4092, 6),
            ANEURALNETWORKS_BAD_DATA);
  EXPECT_EQ(fn::ANeuralNetworksModel_setOperandValueFromMemory()(model, 0, memory, 4, 5),
            ANEURALNETWORKS_BAD_DATA);
  EXPECT_EQ(fn::ANeuralNetworksModel_setOperandValueFromMemory()(model, 0, memory, 4, 6), 0);
  EXPECT_EQ(fn::ANeuralNetworksMemory_createFromFd()(16, PROT_READ, -1, 0, &memory),
            ANEURALNETWORKS_BAD_DATA);
  fn::ANeuralNetworksModel_free()(model);
  fn::ANeuralNetworksMemory_free()(memory);
}

}  // namespace
}  // namespace platforms::tarpon::nnapi
