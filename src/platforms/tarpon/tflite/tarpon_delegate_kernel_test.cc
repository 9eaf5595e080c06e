/*
 * Runs TarponDelegateKernel inside a real TensorFlow Lite interpreter and checks its results, its
 * runtime calls and its behaviour on failure. Delegated builds the compile data, the device and an
 * optional wakelock manager, then hands the whole graph to one kernel through hand-written
 * delegate callbacks. The tests invoke that interpreter and compare the output with a plain
 * interpreter or with an earlier run. The control namespace records the runtime calls and injects
 * failures; its state is shared, so a test that counts calls resets the record first.
 */
#include "platforms/tarpon/tflite/tarpon_delegate_kernel.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "absl/log/check.h"
#include "gmock/gmock.h"
#include "platforms/tarpon/tflite/corvax_device_factory.h"
#include "stand_ins/android/log_capture.h"
#include "stand_ins/tarpon/runtime/control.h"
#include "tensorflow/lite/builtin_ops.h"
#include "tensorflow/lite/core/interpreter.h"
#include "tests/support/model_builder.h"
#include "tests/support/model_runner.h"
#include "tests/support/process.h"
#include "tests/support/status_matchers.h"

namespace platforms::tarpon::tflite {
namespace {

namespace control = ::stand_in::control;

// The runtime's XNNPACK kernels round differently from the plain ones.
constexpr float kRounding = 1e-5f;

// Whole names are matched, so a longer or shorter entry point with the same prefix is not counted.
int Count(const std::vector<std::string>& calls, const std::string& name) {
  return static_cast<int>(std::count(calls.begin(), calls.end(), name));
}

// CHECK is used in place of ASSERT because gtest's fatal assertions work only in functions that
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

// Takes 8 * 8 * 3 = 192 floats and yields 8 * 8 * 4 = 256; the tests size their data by these
// shapes. The two tensors are added in an unspecified order, so look their indices up in the
// interpreter.
test::ModelBytes Convolution() {
  test::ModelBuilder builder;
  builder.AddConvolution(builder.AddInput({1, 8, 8, 3}, "image"),
                         builder.AddOutput({1, 8, 8, 4}, "map"));
  return builder.Build();
}

// An interpreter whose whole graph runs in one synchronous kernel, compiled through the compile
// service.
class Delegated {
 public:
  explicit Delegated(const test::ModelBytes& model, bool with_wakelock = false) : model_(model) {
    // ChipOfFamily gives 14 for family 3, the family that AnyDevice asks for.
    options_.compiler_service_options.set_chip(14);
    absl::StatusOr<std::unique_ptr<GraphCompilerDelegateData>> data =
        CreateGraphCompilerDelegateData(&options_);
    CHECK_OK(data.status());
    data_ = *std::move(data);
    device_ = AnyDevice();
    if (with_wakelock) {
      absl::StatusOr<std::unique_ptr<api2_stable::TimedWakeLockManager>> manager =
          device_->CreateTimedWakeLockManager(DefaultWakeLockConfigs());
      CHECK_OK(manager.status());
      manager_ = *std::move(manager);
    }
    interpreter_ = test::MakeInterpreter(model_.data());
    delegate_ = TfLiteDelegateCreate();
    // The callbacks below are plain C function pointers and cannot capture, so they find this
    // object through data_. Its address is kept here, so the object must not move after
    // construction.
    delegate_.data_ = this;
    delegate_.Prepare = [](TfLiteContext* context, TfLiteDelegate* delegate) {
      auto& self = *static_cast<Delegated*>(delegate->data_);
      TfLiteIntArray* plan = nullptr;
      context->GetExecutionPlan(context, &plan);
      // The tensors are collected before the nodes are replaced, because the replacement calls
      // init at once and the kernel is given this data there.
      CollectGraphTensors(plan, context, self.data_.get());
      TfLiteRegistration kernel{};
      kernel.builtin_code = kTfLiteBuiltinDelegate;
      kernel.custom_name = "TarponDelegateKernel";
      // For a delegate kernel TensorFlow Lite passes a TfLiteDelegateParams in place of serialized
      // options, so the buffer is cast and the size ignored.
      kernel.init = [](TfLiteContext* context, const char* buffer, size_t) -> void* {
        const auto* params = reinterpret_cast<const TfLiteDelegateParams*>(buffer);
        auto& self = *static_cast<Delegated*>(params->delegate->data_);
        // The manager pointer is null unless the object was built with a wakelock. The kernel gets
        // raw pointers to the manager and the data, both of which stay owned by Delegated.
        auto kernel = std::make_unique<TarponDelegateKernel>(2, self.device_, self.manager_.get(),
                                                             6, 1, 1, 255, self.data_.get(), 1);
        if (kernel->Init(context, params) != kTfLiteOk) return nullptr;
        // The interpreter holds the pointer from here on as the node's user_data and gives it back
        // to free. On the failing path above, the unique_ptr deletes the kernel instead.
        return kernel.release();
      };
      kernel.free = [](TfLiteContext*, void* kernel) {
        delete static_cast<TarponDelegateKernel*>(kernel);
      };
      kernel.prepare = [](TfLiteContext* context, TfLiteNode* node) {
        return static_cast<TarponDelegateKernel*>(node->user_data)->Prepare(context, node);
      };
      kernel.invoke = [](TfLiteContext* context, TfLiteNode* node) {
        return static_cast<TarponDelegateKernel*>(node->user_data)->Invoke(context);
      };
      // The whole execution plan is handed over without an operator filter.
      return context->ReplaceNodeSubsetsWithDelegateKernels(context, kernel, plan, delegate);
    };
    CHECK_EQ(interpreter_->ModifyGraphWithDelegate(&delegate_), kTfLiteOk);
    // If nodes stayed on the CPU, the comparisons with the plain interpreter would prove little
    // about the kernel.
    CHECK(test::IsFullyDelegated(*interpreter_));
  }

  ::tflite::Interpreter& interpreter() { return *interpreter_; }
  TfLiteDelegate* delegate() { return &delegate_; }
  CorvaxDevice& device() { return *device_; }

 private:
  // Members are destroyed in reverse order, so the model bytes, which the interpreter reads in
  // place, go last.
  test::ModelBytes model_;
  TarponDelegateOptions options_;
  std::unique_ptr<GraphCompilerDelegateData> data_;
  std::shared_ptr<CorvaxDevice> device_;
  std::unique_ptr<api2_stable::TimedWakeLockManager> manager_;
  TfLiteDelegate delegate_;
  // Declared last so that it is destroyed first: its destructor calls free on the kernel while the
  // delegate, manager, device and compile data still exist.
  std::unique_ptr<::tflite::Interpreter> interpreter_;
};

TEST(TarponDelegateKernelTest, RunsLikeThePlainInterpreterOnEveryFrame) {
  const test::ModelBytes model = Convolution();
  Delegated delegated(model, /*with_wakelock=*/true);
  const auto plain = test::MakeInterpreter(model.data());
  // Resetting after construction keeps the calls made while compiling out of the counts, while
  // buffers allocated by the first frame are still seen.
  control::ResetRuntimeCalls();
  for (uint32_t frame = 0; frame < 3; ++frame) {
    // The frame number seeds the input, so an output left over from the previous frame would not
    // match.
    const test::Tensors input = {test::RandomFloats(8 * 8 * 3, frame)};
    EXPECT_LE(test::MaxDifference(test::Invoke(delegated.interpreter(), input),
                                  test::Invoke(*plain, input)),
              kRounding);
  }
  // Three frames give three submissions, each with its own pair of wakelock notices. One input and
  // one output make two buffers however many frames run. A priority of 255 keeps the runtime's
  // default, so no call sets it.
  const auto calls = control::RuntimeCalls();
  EXPECT_EQ(Count(calls, "TarponApi2_VirtualDevice_Submit"), 3);
  EXPECT_EQ(Count(calls, "TarponApi2_InferenceRequest_SetPowerState"), 3);
  EXPECT_EQ(Count(calls, "TarponApi2_InferenceRequest_SetPriority"), 0);
  EXPECT_EQ(Count(calls, "TarponApi2_TimedWakeLockManager_NotifySubmission"), 3);
  EXPECT_EQ(Count(calls, "TarponApi2_TimedWakeLockManager_NotifyCompletion"), 3);
  // Each tensor's buffer is allocated once and reused.
  EXPECT_EQ(Count(calls, "TarponApi2_BufferFactory_AllocateBuffer2"), 2);
  EXPECT_EQ(control::LiveRuntimeObjects("request"), 0);
}

TEST(TarponDelegateKernelTest, WritesIntoImportedOutputsInPlace) {
  const test::ModelBytes model = Convolution();
  Delegated delegated(model);
  const test::Tensors input = {test::RandomFloats(8 * 8 * 3, 7)};
  const test::Tensors expected = test::Invoke(*test::MakeInterpreter(model.data()), input);

  ASSERT_EQ(delegated.interpreter().AllocateTensors(), kTfLiteOk);
  // The fill of -1 makes an output that was never written show up as a difference.
  alignas(64) std::vector<float> output(8 * 8 * 4, -1);
  // The size is in bytes: 256 floats of 4 bytes make 1024.
  ASSERT_OK_AND_ASSIGN(const int handle, delegated.device().ImportBufferByHostAddress(
                                             output.data(), output.size() * sizeof(float)));
  const int output_index = delegated.interpreter().outputs()[0];
  // The handle is bound by tensor index, not by output position, and together with the delegate
  // that has to resolve it.
  ASSERT_EQ(delegated.interpreter().SetBufferHandle(output_index, handle, delegated.delegate()),
            kTfLiteOk);
  std::copy(input[0].begin(), input[0].end(), delegated.interpreter().typed_input_tensor<float>(0));
  ASSERT_EQ(delegated.interpreter().Invoke(), kTfLiteOk);
  // The result is read from the caller's own memory, not from the interpreter's tensor, which is
  // what shows that the kernel wrote in place.
  EXPECT_LE(test::MaxDifference(output, expected[0]), kRounding);
}

TEST(TarponDelegateKernelTest, FailsEveryRuntimeCallCleanly) {
  const test::ModelBytes model = Convolution();
  Delegated delegated(model, /*with_wakelock=*/true);
  const test::Tensors input = {test::RandomFloats(8 * 8 * 3, 1)};
  // The reference comes from the same delegated interpreter, so later runs can be compared
  // exactly, without a rounding tolerance. This run also comes before the descriptor baseline, so
  // what the first frame opens and keeps is not taken for a leak.
  const test::Tensors expected = test::Invoke(delegated.interpreter(), input);
  const int descriptors = test::OpenDescriptorCount();
  const control::LogCapture quiet;
  // NotifyCompletion is left out, because a refusal there ends the process by design.
  for (const char* entry_point :
       {"TarponApi2_VirtualDevice_CreateInferenceRequest", "TarponApi2_Buffer_MapToHost",
        "TarponApi2_Buffer_FlushCache", "TarponApi2_InferenceRequest_AddInput",
        "TarponApi2_InferenceRequest_AddOutput", "TarponApi2_InferenceRequest_SetPowerState",
        "TarponApi2_InferenceRequest_SetMemoryPowerState", "TarponApi2_VirtualDevice_Submit",
        "TarponApi2_TimedWakeLockManager_NotifySubmission", "TarponApi2_Request_Wait",
        "TarponApi2_Buffer_InvalidateCache"}) {
    SCOPED_TRACE(entry_point);
    control::FailNextRuntimeCall(entry_point, 13);
    // The injected failure must surface as an error of this one frame. The checks below then make
    // sure that the abandoned request and its descriptors were released.
    EXPECT_EQ(delegated.interpreter().Invoke(), kTfLiteError);
    EXPECT_EQ(control::LiveRuntimeObjects("request"), 0);
    EXPECT_EQ(test::OpenDescriptorCount(), descriptors);
    // The kernel stays usable.
    EXPECT_EQ(test::Invoke(delegated.interpreter(), input), expected);
  }
}

}  // namespace
}  // namespace platforms::tarpon::tflite
