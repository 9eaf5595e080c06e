#include "platforms/tarpon/tflite/tarpon_delegate_kernel_internal.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "absl/log/check.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "farmhash.h"
#include "gmock/gmock.h"
#include "platforms/tarpon/api2_stable/corvax_device_allocator_late_binding.h"
#include "platforms/tarpon/api2_stable/status_wrapper.h"
#include "platforms/tarpon/tflite/corvax_device_factory.h"
#include "platforms/tarpon/tflite/custom_op_2.h"
#include "platforms/tarpon/tflite/custom_op_2_generated.h"
#include "stand_ins/android/log_capture.h"
#include "stand_ins/tarpon/package_writer.h"
#include "stand_ins/tarpon/runtime/control.h"
#include "tensorflow/lite/builtin_ops.h"
#include "tensorflow/lite/kernels/register.h"
#include "tensorflow/lite/schema/schema_generated.h"
#include "tests/support/model_builder.h"
#include "tests/support/model_runner.h"
#include "tests/support/status_matchers.h"

namespace platforms::tarpon::tflite {
namespace {

using ::stand_in::control::LogCapture;
using ::testing::Contains;

// The executables below start at different offsets into this array, so comparing data pointers
// tells which entry was chosen.
const uint8_t kBytes[] = {1, 2, 3};

TEST(ChooseExecutableTest, TakesTheExecutableOfTheDevicesChip) {
  const ChipExecutable e14{kBytes, 1, 14};
  const ChipExecutable e16{kBytes + 1, 2, 16};
  const ChipExecutable other16{kBytes + 2, 1, 16};
  EXPECT_EQ(ChooseExecutable({{kBytes, 3, 7}}, 4)->chip, 7);  // The only one runs anywhere.
  // Two entries fit chip 16 and the first one wins; the chip alone could not show that, so the
  // pointers are compared.
  EXPECT_EQ(ChooseExecutable({e14, e16, other16}, 16)->data, e16.data);
  {
    const LogCapture log;
    EXPECT_EQ(ChooseExecutable({e14, e16}, kAnyChip)->chip, 14);
    EXPECT_TRUE(
        log.Contains("Could not find the chip revision on device. Use the default executable."));
  }
  // Chip 4 is neither 14 nor 16, and with more than one entry there is no fallback, so the error
  // names the device's chip.
  EXPECT_THAT(ChooseExecutable({e14, e16}, 4),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Unable to locate an executable that matches the target chip corvax-c0."));
  // The chip fits here, yet the null data makes the entry unusable. As it is the single entry, the
  // message says "unknown" instead of naming chip 14.
  EXPECT_THAT(ChooseExecutable({{nullptr, 0, 14}}, 14),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Unable to locate an executable that matches the target chip unknown."));
  EXPECT_THAT(ChooseExecutable({}, 14),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "No executables found in the custom op tflite file."));
}

// The array comes from TfLiteIntArrayCreate, so the caller has to release it with
// TfLiteIntArrayFree.
TfLiteIntArray* Array(std::initializer_list<int> values) {
  TfLiteIntArray* array = TfLiteIntArrayCreate(values.size());
  std::copy(values.begin(), values.end(), array->data);
  return array;
}

TEST(CacheTokenTest, FollowsTheModelTokenThePartitionAndTheInputShapes) {
  TfLiteTensor tensors[3] = {};
  // Tensor 1 is the one real input, so it alone needs dims; the output contributes its index but
  // not its shape.
  tensors[1].dims = Array({1, 4});
  TfLiteContext context{};
  context.tensors = tensors;
  context.tensors_size = 3;
  TfLiteDelegateParams params{};
  params.nodes_to_replace = Array({0, 1});
  // The -1 stands for an omitted optional input. It must enter the hash as an index without being
  // used to look up a tensor.
  params.input_tensors = Array({1, -1});
  params.output_tensors = Array({2});

  // Computed here step by step: the fingerprint of the token, then each value folded in.
  uint64_t expected = util::Fingerprint64(std::string("model"));
  // In order: nodes 0 and 1, inputs 1 and -1, the dims 1 and 4 of tensor 1, output 2. The int64_t
  // loop variable gives -1 the same sign extension as the code under test.
  for (int64_t value : {0, 1, 1, -1, 1, 4, 2}) {
    expected ^=
        static_cast<uint64_t>(value) + 0x9E3779B97F4A7800ULL + (expected << 10) + (expected >> 4);
  }
  const uint64_t token = GetCacheTokenFromTfLiteDelegateParams("model", context, params);
  EXPECT_EQ(token, expected);
  EXPECT_NE(GetCacheTokenFromTfLiteDelegateParams("other", context, params), token);
  TfLiteIntArrayFree(params.nodes_to_replace);
  params.nodes_to_replace = Array({0, 2});
  EXPECT_NE(GetCacheTokenFromTfLiteDelegateParams("model", context, params), token);
  // Puts the nodes back to {0, 1}, so that the changed dimension, 4 to 5, is the sole difference
  // from the first token.
  params.nodes_to_replace->data[1] = 1;
  tensors[1].dims->data[1] = 5;
  EXPECT_NE(GetCacheTokenFromTfLiteDelegateParams("model", context, params), token);

  TfLiteIntArrayFree(tensors[1].dims);
  TfLiteIntArrayFree(params.nodes_to_replace);
  TfLiteIntArrayFree(params.input_tensors);
  TfLiteIntArrayFree(params.output_tensors);
}

// A kernel whose precompiled executables come from second-form custom data.
class TestKernel : public TarponDelegateKernelInternal {
 public:
  // The literals are, in order, the power state, the memory power state, the priority and, at the
  // end, the graph registration parameter.
  TestKernel(std::shared_ptr<CorvaxDevice> device, api2_stable::TimedWakeLockManager* manager,
             GraphCompilerDelegateData* data)
      : TarponDelegateKernelInternal(std::move(device), manager, 6, 1, 255, data, 1) {}
  // PrepareBindings registers the graph, and this destructor undoes it while the base class still
  // holds the handle and the device. A kernel that was not prepared has a null handle and nothing
  // to undo.
  ~TestKernel() override {
    if (graph_.handle == nullptr) return;
    CHECK_OK(api2_stable::ConvertStatus(
        api2_stable::CorvaxRuntime().TarponApi2_VirtualDevice_UnregisterGraph(
            corvax_device_->virtual_device()->get(), graph_.handle)));
  }

  // The list is stored in the base class member before its address is returned, so the pointer
  // holds until the next call replaces the list or the kernel goes away.
  absl::StatusOr<const std::vector<ChipExecutable>*> GetExecutables(
      const TfLiteNode& node) override {
    VORA_ASSIGN_OR_RETURN(
        custom_op_executables_,
        ReadCustomOp2Executables(static_cast<const uint8_t*>(node.custom_initial_data),
                                 node.custom_initial_data_size));
    return custom_op_executables_.get();
  }
  // Host memory behind every input, whose contents do not matter for learning shapes.
  absl::StatusOr<std::vector<std::shared_ptr<api2_stable::Buffer>>> GetDynamicInputBuffers()
      override {
    std::vector<std::shared_ptr<api2_stable::Buffer>> buffers;
    // PrepareBindings fills input_tensors_ before it asks for buffers, so its size is the number
    // of graph inputs. Static inputs get a buffer as well, which PrepareBindings then ignores.
    for (size_t i = 0; i < input_tensors_.size(); ++i) {
      VORA_ASSIGN_OR_RETURN(const int handle,
                            corvax_device_->ImportBufferByHostAddress(scratch_, sizeof(scratch_)));
      VORA_ASSIGN_OR_RETURN(std::shared_ptr<api2_stable::Buffer> buffer,
                            corvax_device_->LookupBuffer(handle));
      // The handle is needed just for the lookup. Giving it back here leaves the shared pointer as
      // what keeps the buffer object for the caller.
      VORA_RETURN_IF_ERROR(corvax_device_->FreeImportedBufferHandle(handle));
      buffers.push_back(std::move(buffer));
    }
    return buffers;
  }

 private:
  alignas(64) uint8_t scratch_[4096] = {};
};

// Failures abort through CHECK_OK because the fatal gtest assertions work only in functions that
// return void.
std::shared_ptr<CorvaxDevice> AnyDevice() {
  DeviceSpec spec;
  spec.chip_family = 3;
  spec.device_paths = {"/dev/null"};
  absl::StatusOr<CorvaxDeviceFactory*> factory = CorvaxDeviceFactory::GetInstance();
  CHECK_OK(factory.status());
  absl::StatusOr<std::shared_ptr<CorvaxDevice>> device = (*factory)->GetOrCreateDevice(spec, 100);
  CHECK_OK(device.status());
  return *device;
}

// The status starts as an error, so a run in which the kernel's init is not reached cannot pass
// for a success. The executable is a copy because the kernel is gone by the time a test looks at
// it.
struct Initialised {
  absl::Status status = util::UnknownError("not initialised");
  std::vector<uint8_t> executable;
  int chip = -1;
};

// Hands every node of the model to one kernel, as the delegate does, and initialises it.
Initialised Initialise(const test::ModelBytes& model, GraphCompilerDelegateData* data,
                       api2_stable::TimedWakeLockManager* manager) {
  // The delegate's callbacks are plain C function pointers, so their lambdas cannot capture. What
  // they need travels in this struct through the delegate's data_ pointer.
  struct State {
    GraphCompilerDelegateData* data;
    api2_stable::TimedWakeLockManager* manager;
    std::shared_ptr<CorvaxDevice> device;
    Initialised initialised;
  } state{data, manager, nullptr, {}};
  state.device = AnyDevice();
  ::tflite::ops::builtin::BuiltinOpResolver resolver;
  // An empty registration is enough for the model's custom operator to resolve, since the delegate
  // takes over the nodes before they would have to run.
  static TfLiteRegistration custom{};
  resolver.AddCustom("corvax-custom-op-2", &custom);
  const auto interpreter = test::MakeInterpreter(model.data(), &resolver);
  TfLiteDelegate delegate = TfLiteDelegateCreate();
  delegate.data_ = &state;
  delegate.Prepare = [](TfLiteContext* context, TfLiteDelegate* delegate) {
    TfLiteIntArray* plan = nullptr;
    context->GetExecutionPlan(context, &plan);
    State& state = *static_cast<State*>(delegate->data_);
    // Only the compiled path has data to collect into, and the collection has to come before the
    // nodes are replaced, as that call runs the kernel's init.
    if (state.data != nullptr) CollectGraphTensors(plan, context, state.data);
    TfLiteRegistration kernel{};
    kernel.builtin_code = kTfLiteBuiltinDelegate;
    kernel.custom_name = "probe";
    kernel.init = [](TfLiteContext* context, const char* buffer, size_t) -> void* {
      // For a delegate kernel TFLite passes the TfLiteDelegateParams through the init buffer, so
      // the cast recovers the partition and, from it, the state.
      const auto* params = reinterpret_cast<const TfLiteDelegateParams*>(buffer);
      State& state = *static_cast<State*>(params->delegate->data_);
      // The kernel lives on the stack and ends with this callback, so its executable bytes have to
      // be copied out below. It is not prepared, and so registers no graph.
      TestKernel kernel(state.device, state.manager, state.data);
      state.initialised.status = kernel.InitInternal(context, params);
      if (kernel.executable_data() != nullptr) {
        state.initialised.executable.assign(kernel.executable_data(),
                                            kernel.executable_data() + kernel.executable_size());
      }
      state.initialised.chip = kernel.chip();
      return nullptr;
    };
    return context->ReplaceNodeSubsetsWithDelegateKernels(context, kernel, plan, delegate);
  };
  // The result is not looked at here; tests judge the status that InitInternal left in the state.
  interpreter->ModifyGraphWithDelegate(&delegate);
  return state.initialised;
}

// `nodes` custom operators in a chain, each carrying one executable for chip 7.
test::ModelBytes Precompiled(int nodes, const stand_in::tarpon::Bytes& executable) {
  CustomOp2DataT data;
  data.executables.push_back(std::make_unique<CustomOp2ExecutableT>());
  data.executables.back()->chip = 7;
  data.executables.back()->executable = executable;
  const stand_in::tarpon::Bytes options = stand_in::tarpon::Pack(data);
  test::ModelBuilder builder;
  int tensor = builder.AddInput({4});
  for (int i = 0; i < nodes; ++i) {
    // The last operator writes the model output and earlier ones an intermediate tensor. Two nodes
    // give input, intermediate, output, with two operators between them.
    const int next = i + 1 == nodes ? builder.AddOutput({4}) : builder.AddTensor({4});
    builder.AddCustomOperator("corvax-custom-op-2", {tensor}, {next}, options);
    tensor = next;
  }
  return builder.Build();
}

TEST(TarponDelegateKernelInternalTest, TakesThePrecompiledExecutableOfItsNode) {
  const stand_in::tarpon::Bytes executable = {9, 8, 7, 6};
  const Initialised one = Initialise(Precompiled(1, executable), nullptr, nullptr);
  ASSERT_OK(one.status);
  EXPECT_EQ(one.executable, executable);
  EXPECT_EQ(one.chip, 7);

  // The two chained operators reach the kernel as one partition, which the precompiled path
  // refuses.
  EXPECT_THAT(Initialise(Precompiled(2, executable), nullptr, nullptr).status,
              StatusIs(absl::StatusCode::kUnimplemented,
                       "Tarpon delegate currently does not support replacing more than one node. "
                       "Number of nodes "
                       "to replace: 2"));
}

TEST(TarponDelegateKernelInternalTest, CompilesAPartitionUnderItsCacheToken) {
  TarponDelegateOptions options;
  options.compiler_service_options.set_chip(14);
  options.compiler_service_options.set_model_token("saliency");
  ASSERT_OK_AND_ASSIGN(const auto data, CreateGraphCompilerDelegateData(&options));
  ASSERT_OK_AND_ASSIGN(const auto manager,
                       AnyDevice()->CreateTimedWakeLockManager(DefaultWakeLockConfigs()));

  test::ModelBuilder builder;
  builder.AddConvolution(builder.AddInput({1, 4, 4, 2}), builder.AddOutput({1, 4, 4, 2}));
  // Clears what the setup above recorded, so that the notifications found later come from this
  // initialisation.
  stand_in::control::ResetRuntimeCalls();
  const Initialised compiled = Initialise(builder.Build(), data.get(), manager.get());
  ASSERT_OK(compiled.status);
  // The compile options name chip 14, but the compiled path does not set the kernel's chip, which
  // stays at its default.
  EXPECT_EQ(compiled.chip, kAnyChip);
  EXPECT_FALSE(compiled.executable.empty());
  // The kernel rewrites the very options object that the delegate data was created from: the
  // readable name moves to the plaintext field and model_token becomes a number.
  EXPECT_EQ(options.compiler_service_options.plaintext_model_token(), "saliency");
  // The partition's cache token, in decimal.
  uint64_t token = 0;
  EXPECT_TRUE(absl::SimpleAtoi(options.compiler_service_options.model_token(), &token));
  const auto calls = stand_in::control::RuntimeCalls();
  EXPECT_THAT(calls, Contains("TarponApi2_TimedWakeLockManager_NotifySubmission"));
  EXPECT_THAT(calls, Contains("TarponApi2_TimedWakeLockManager_NotifyCompletion"));
}

struct Bound {
  absl::Status status = util::UnknownError("not prepared");
  std::vector<int> inputs;
  std::vector<int> outputs;
  std::vector<int> output_shape;
};

// Compiles all of the model into one kernel and prepares it, twice, after giving input 0 `shape`
// when set.
Bound Bind(const test::ModelBytes& model, const std::vector<int>& shape = {}) {
  // The delegate data works on the options by pointer, so both live in one struct; members are
  // destroyed in reverse order, which lets the options outlast the data.
  struct State {
    TarponDelegateOptions options;
    std::unique_ptr<GraphCompilerDelegateData> data;
    std::shared_ptr<CorvaxDevice> device;
    Bound bound;
  } state;
  state.options.compiler_service_options.set_chip(14);
  absl::StatusOr<std::unique_ptr<GraphCompilerDelegateData>> data =
      CreateGraphCompilerDelegateData(&state.options);
  CHECK_OK(data.status());
  state.data = *std::move(data);
  state.device = AnyDevice();
  const auto interpreter = test::MakeInterpreter(model.data());
  // The resize happens before the delegate is applied, so both compilation and preparation see the
  // new shape.
  if (!shape.empty())
    CHECK_EQ(interpreter->ResizeInputTensor(interpreter->inputs()[0], shape), kTfLiteOk);
  TfLiteDelegate delegate = TfLiteDelegateCreate();
  delegate.data_ = &state;
  delegate.flags = kTfLiteDelegateFlagsAllowDynamicTensors;
  delegate.Prepare = [](TfLiteContext* context, TfLiteDelegate* delegate) {
    State& state = *static_cast<State*>(delegate->data_);
    TfLiteIntArray* plan = nullptr;
    context->GetExecutionPlan(context, &plan);
    CollectGraphTensors(plan, context, state.data.get());
    TfLiteRegistration kernel{};
    kernel.builtin_code = kTfLiteBuiltinDelegate;
    kernel.custom_name = "probe";
    kernel.init = [](TfLiteContext* context, const char* buffer, size_t) -> void* {
      const auto* params = reinterpret_cast<const TfLiteDelegateParams*>(buffer);
      State& state = *static_cast<State*>(params->delegate->data_);
      // Unlike in Initialise, the kernel has to survive until prepare, so it is allocated on the
      // heap. TFLite keeps the pointer as the node's user_data and returns it to the free
      // callback.
      auto* kernel = new TestKernel(state.device, nullptr, state.data.get());
      CHECK_OK(kernel->InitInternal(context, params));
      return kernel;
    };
    kernel.free = [](TfLiteContext*, void* kernel) { delete static_cast<TestKernel*>(kernel); };
    kernel.prepare = [](TfLiteContext* context, TfLiteNode* node) {
      auto* kernel = static_cast<TestKernel*>(node->user_data);
      State& state = *static_cast<State*>(node->delegate->data_);
      state.bound.status = kernel->PrepareBindings(context, *node);
      // The second call imitates a repeated prepare and has to reuse the registered graph. It is
      // skipped after a failure, which keeps the first error for the test.
      if (state.bound.status.ok()) state.bound.status = kernel->PrepareBindings(context, *node);
      state.bound.inputs = kernel->input_tensors();
      state.bound.outputs = kernel->output_tensors();
      // A refused prepare can leave the list empty, as with duplicated names, where the error
      // comes before the first binding.
      if (!state.bound.outputs.empty()) {
        const TfLiteIntArray* dims = context->tensors[state.bound.outputs[0]].dims;
        state.bound.output_shape.assign(dims->data, dims->data + dims->size);
      }
      // Reports success even when the binding failed, because tests read the outcome from
      // bound.status and not from the interpreter.
      return kTfLiteOk;
    };
    return context->ReplaceNodeSubsetsWithDelegateKernels(context, kernel, plan, delegate);
  };
  CHECK_EQ(interpreter->ModifyGraphWithDelegate(&delegate), kTfLiteOk);
  interpreter->AllocateTensors();
  return state.bound;
}

test::ModelBytes Convolution(bool dynamic_batch = false) {
  test::ModelBuilder builder;
  const int image = builder.AddInput({1, 4, 4, 2}, "image");
  // A -1 in the signature marks the batch as dynamic, while the tensor's own shape keeps a batch
  // of 1 until it is resized.
  if (dynamic_batch) builder.tensor(image).shape_signature = {-1, 4, 4, 2};
  builder.AddConvolution(image, builder.AddOutput({1, 4, 4, 3}, "map"));
  return builder.Build();
}

TEST(PrepareBindingsTest, BindsTheGraphsTensorsByNameAndRegistersItOnce) {
  stand_in::control::ResetRuntimeCalls();
  const Bound bound = Bind(Convolution());
  ASSERT_OK(bound.status);
  EXPECT_EQ(bound.inputs, std::vector<int>{0});
  ASSERT_EQ(bound.outputs.size(), 1u);
  const auto calls = stand_in::control::RuntimeCalls();
  // The runtime has two entry points for registration and either may serve, so their counts are
  // added. The sum stays at 1 although Bind prepares the kernel twice.
  EXPECT_EQ(
      std::count(calls.begin(), calls.end(), "TarponApi2_VirtualDevice_RegisterGraphByBuffer") +
          std::count(calls.begin(), calls.end(), "TarponApi2_VirtualDevice_RegisterGraph"),
      1);
  // The input is static, so PrepareBindings returns before it would create a request for the
  // shapes.
  EXPECT_THAT(calls, testing::Not(Contains("TarponApi2_VirtualDevice_CreateInferenceRequest")));
}

TEST(PrepareBindingsTest, LearnsTheOutputShapesOfDynamicInputsFromTheDevice) {
  const Bound bound = Bind(Convolution(/*dynamic_batch=*/true), {3, 4, 4, 2});
  ASSERT_OK(bound.status);
  // The batch of 3 given to the input has to reach the output: the model declares {1, 4, 4, 3},
  // and the device's answer turns it into {3, 4, 4, 3}.
  EXPECT_EQ(bound.output_shape, (std::vector<int>{3, 4, 4, 3}));
  // Each prepare of a dynamic graph creates a request, and none may remain once the preparation
  // has returned.
  EXPECT_EQ(stand_in::control::LiveRuntimeObjects("request"), 0);
}

TEST(PrepareBindingsTest, RefusesDuplicatedTensorNames) {
  test::ModelBuilder builder;
  const int in = builder.AddInput({4}, "same");
  // The input takes index 0 and enters the name map first, so the collision is reported at the
  // output, index 1.
  builder.AddOperator(::tflite::BuiltinOperator_RELU, {in}, {builder.AddOutput({4}, "same")});
  EXPECT_THAT(Bind(builder.Build()).status,
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Duplicated tensor name: same at tensor index: 1"));
}

}  // namespace
}  // namespace platforms::tarpon::tflite
