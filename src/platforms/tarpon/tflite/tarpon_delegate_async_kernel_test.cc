// The asynchronous kernel as callers reach it: through TensorFlow Lite's asynchronous signature
// runner, with hardware buffers and sync fences.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/log/check.h"
#include "android/hardware_buffer.h"
#include "gmock/gmock.h"
#include "platforms/tarpon/api2_stable/corvax_runtime_api.h"
#include "platforms/tarpon/tflite/custom_op_2_generated.h"
#include "platforms/tarpon/tflite/tarpon_delegate.h"
#include "stand_ins/android/log_capture.h"
#include "stand_ins/tarpon/package_writer.h"
#include "stand_ins/tarpon/runtime/control.h"
#include "tensorflow/lite/async/interop/c/attribute_map.h"
#include "tensorflow/lite/core/async/async_signature_runner.h"
#include "tensorflow/lite/core/async/c/task.h"
#include "tensorflow/lite/core/async/interop/c/constants.h"
#include "tensorflow/lite/core/async/task_internal.h"
#include "tensorflow/lite/core/interpreter.h"
#include "tensorflow/lite/delegates/utils/async_type_helpers.h"
#include "tensorflow/lite/kernels/register.h"
#include "tensorflow/lite/schema/schema_generated.h"
#include "tests/support/model_builder.h"
#include "tests/support/model_runner.h"
#include "tests/support/process.h"
#include "tests/support/status_matchers.h"

namespace platforms::tarpon::tflite {
namespace {

namespace control = ::stand_in::control;
namespace schema = ::tflite;

// The runtime's numbers for watching an output fence, as it defines them. Should the header say
// otherwise, the kernel would close the descriptor and drop its user data on the signal.
static_assert(kTarponApi2_WatchSignalled == 1, "the runtime watches for a signal as kind 1");
static_assert(kTarponApi2_FdStateUnwatched == 1, "the runtime ends a watch with state 1");
static_assert(kTarponApi2_FdStateSignalled == 2, "the runtime reports a signal as state 2");

// The runtime's XNNPACK kernels round differently from the plain ones.
constexpr float kRounding = 1e-5f;
using ::tflite::async::AsyncSignatureRunner;
using ::tflite::delegates::utils::CreateScopedTfLiteAttrMap;
using ::tflite::delegates::utils::CreateScopedTfLiteBackendBuffer;
using ::tflite::delegates::utils::CreateScopedTfLiteSynchronization;
using ::tflite::delegates::utils::ScopedTfLiteSynchronization;

// Each tensor in these models has shape {1, 8, 8, 3}, so it holds 8 * 8 * 3 = 192 floats, or 768
// bytes. Sizes and offsets passed to buffers are in bytes.
constexpr size_t kPixels = 8 * 8 * 3;
constexpr size_t kBytes = kPixels * sizeof(float);
// A marker for outputs not yet written. It is a whole number that a float holds exactly, so the
// tests may compare it with equality.
constexpr float kUntouched = -12345.0f;

// out = convolution(a - b). The model lists b before a, though a is the lower tensor, so the
// delegated node and the accelerator's graph order their inputs differently.
test::ModelBytes Difference() {
  test::ModelBuilder builder;
  const int a = builder.AddTensor({1, 8, 8, 3}, "a");
  const int b = builder.AddInput({1, 8, 8, 3}, "b");
  // AddTensor gave a the lower index without making it an input. Pushing it here, after b, yields
  // the input list {b, a}, and Expected passes the CPU its data in that order.
  builder.subgraph().inputs.push_back(a);
  const int difference = builder.AddTensor({1, 8, 8, 3});
  builder.AddOperator(schema::BuiltinOperator_SUB, {a, b}, {difference}, schema::SubOptionsT());
  const int out = builder.AddOutput({1, 8, 8, 3}, "out");
  builder.AddConvolution(difference, out);
  // The signature binds names to tensor indices, so tests that go through the runner say "a" and
  // "b" and need not know the order of the inputs.
  builder.AddSignature("run", {{"a", a}, {"b", b}}, {{"out", out}});
  return builder.Build();
}

// The same computation precompiled: the node lists b before a, the executable a before b.
test::ModelBytes InnerDifference() {
  test::ModelBuilder builder;
  // Adding a first makes the input list {a, b}, the reverse of the node built in
  // PrecompiledDifference. Expected relies on this order when it runs this model on the CPU.
  const int a = builder.AddInput({1, 8, 8, 3}, "a");
  const int b = builder.AddInput({1, 8, 8, 3}, "b");
  const int difference = builder.AddTensor({1, 8, 8, 3});
  builder.AddOperator(schema::BuiltinOperator_SUB, {a, b}, {difference}, schema::SubOptionsT());
  builder.AddConvolution(difference, builder.AddOutput({1, 8, 8, 3}, "out"));
  return builder.Build();
}

// Wraps the inner model as the code of one executable with batch size 1, packs that into the
// custom operator's data and builds an outer model with just that operator. The outer node takes
// {b, a} while the inner model takes {a, b}, so inputs matched by position would compute b - a.
test::ModelBytes PrecompiledDifference(const test::ModelBytes& inner) {
  platforms::tarpon::api::ExecutableT executable;
  executable.batch_size = 1;
  executable.code = inner;
  CustomOp2DataT data;
  data.executables.push_back(std::make_unique<CustomOp2ExecutableT>());
  data.executables.back()->chip = 7;
  data.executables.back()->executable = stand_in::tarpon::WritePackage({executable});
  test::ModelBuilder builder;
  const int b = builder.AddInput({1, 8, 8, 3}, "b");
  const int a = builder.AddInput({1, 8, 8, 3}, "a");
  const int out = builder.AddOutput({1, 8, 8, 3}, "out");
  builder.AddCustomOperator("corvax-custom-op-2", {b, a}, {out}, stand_in::tarpon::Pack(data));
  builder.AddSignature("run", {{"a", a}, {"b", b}}, {{"out", out}});
  return builder.Build();
}

// Built on the first call and deliberately not deleted, so the reference stays valid for every
// interpreter made with it.
const schema::OpResolver& WithCustomOps() {
  static const auto* const resolver = [] {
    auto* resolver = new schema::ops::builtin::BuiltinOpResolver;
    // The registration has null callbacks: the operator's name resolves when the interpreter is
    // built, but the CPU has nothing to run for it, so the node must be taken by the delegate.
    static TfLiteRegistration unrun{};
    resolver->AddCustom("corvax-custom-op-2", &unrun);
    return resolver;
  }();
  return *resolver;
}

// A blob hardware buffer mapped for the CPU, so that a test can fill inputs and inspect outputs
// through plain pointers while the kernel uses the same memory through get(). It owns one
// reference, released on destruction.
class HardwareBuffer {
 public:
  explicit HardwareBuffer(size_t size) {
    AHardwareBuffer_Desc desc = {};
    // A blob is one-dimensional: its width is the size in bytes, and height and layers must both
    // be 1.
    desc.width = static_cast<uint32_t>(size);
    desc.height = 1;
    desc.layers = 1;
    desc.format = AHARDWAREBUFFER_FORMAT_BLOB;
    desc.usage = AHARDWAREBUFFER_USAGE_CPU_READ_OFTEN | AHARDWAREBUFFER_USAGE_CPU_WRITE_OFTEN;
    CHECK_EQ(AHardwareBuffer_allocate(&desc, &buffer_), 0);
    void* address = nullptr;
    // The -1 means there is no fence to wait for, and the null rectangle asks for the whole
    // buffer. The address is kept, so floats() needs no lock of its own.
    CHECK_EQ(AHardwareBuffer_lock(buffer_, desc.usage, -1, nullptr, &address), 0);
    floats_ = static_cast<float*>(address);
  }
  ~HardwareBuffer() { AHardwareBuffer_release(buffer_); }

  AHardwareBuffer* get() const { return buffer_; }
  // The offset is in bytes, not elements: floats(768) points 768 / 4 = 192 floats in, which is
  // where the second tensor of a shared pool starts.
  float* floats(size_t offset = 0) const { return floats_ + offset / sizeof(float); }

 private:
  AHardwareBuffer* buffer_ = nullptr;
  float* floats_ = nullptr;
};

// Polls for readability, which is how both a sync fence and an eventfd show that they have
// signalled. A timeout or a poll error gives false, and a timeout of 0 asks for the present state
// without waiting.
bool Signalled(int fd, int timeout_ms) {
  pollfd watched = {fd, POLLIN, 0};
  return poll(&watched, 1, timeout_ms) == 1;
}

// An interpreter whose whole graph is one asynchronous accelerator node, compiled or precompiled,
// and the CPU's answers.
class AsyncKernelTest : public ::testing::TestWithParam<bool> {
 protected:
  AsyncKernelTest()
      : precompiled_(GetParam()),
        reference_(precompiled_ ? InnerDifference() : Difference()),
        model_(precompiled_ ? PrecompiledDifference(reference_) : reference_) {}

  // Also called directly by a test that needs a fresh delegate and interpreter, so it must work
  // again after both have been reset.
  void SetUp() override {
    ASSERT_OK_AND_ASSIGN(TarponDelegateOptions options, DefaultTarponDelegateOptions());
    options.use_async_api = true;
    ASSERT_OK_AND_ASSIGN(delegate_, CreateTarponDelegate(options));
    interpreter_ = test::MakeInterpreter(model_.data(), precompiled_ ? &WithCustomOps() : nullptr);
    ASSERT_EQ(interpreter_->ModifyGraphWithDelegate(delegate_.get()), kTfLiteOk);
    // The asynchronous runner needs the whole graph in one delegated node, so an operator left to
    // the CPU is caught here rather than as an obscure failure further on.
    ASSERT_TRUE(test::IsFullyDelegated(*interpreter_));
    ASSERT_EQ(interpreter_->AllocateTensors(), kTfLiteOk);
    // The interpreter owns the runner. The pointer dangles once interpreter_ is reset, until SetUp
    // fetches a new one.
    runner_ = interpreter_->GetAsyncSignatureRunner("run");
    ASSERT_NE(runner_, nullptr);
  }

  // The interpreter goes first because its delegated node still uses the delegate. Only then can
  // the counts show whether a request or fence outlived its kernel. Tests that have already reset
  // both pass through here harmlessly.
  void TearDown() override {
    interpreter_.reset();
    delegate_.reset();
    EXPECT_EQ(control::LiveRuntimeObjects("request"), 0);
    EXPECT_EQ(control::LiveRuntimeObjects("fence"), 0);
  }

  // The CPU's output for inputs a and b, taken in the model's order.
  std::vector<float> Expected() {
    // Runs the reference model without the delegate. The order matters because a - b is not
    // symmetric: the inner model lists {a, b}, the compiled one {b, a}.
    const auto plain = test::MakeInterpreter(reference_.data());
    return test::Invoke(*plain, precompiled_ ? test::Tensors{a_, b_} : test::Tensors{b_, a_})[0];
  }

  // Has to run before PrepareBackends, since attributes are fixed from then on. Tests that skip it
  // run without sync fences and rely on Wait alone.
  void UseFences() {
    auto attrs = CreateScopedTfLiteAttrMap(kTfLiteAttrMapTypeSync);
    TfLiteAttributeMapSetStringSyncAttr(attrs.get(), kTfLiteSynchronizationAttrKeyObjectTypeName,
                                        ::tflite::delegates::utils::kSyncTypeSyncFenceFd);
    for (const char* name : {"a", "b"})
      ASSERT_EQ(runner_->SetAttributes(kTfLiteIoTypeInput, name, attrs.get()), kTfLiteOk);
    ASSERT_EQ(runner_->SetAttributes(kTfLiteIoTypeOutput, "out", attrs.get()), kTfLiteOk);
  }

  // Registers the whole buffer and returns its new handle. The check is an EXPECT because a fatal
  // assertion can only be used in a function that returns void.
  TfLiteBufferHandle Register(TfLiteIoType io_type, const HardwareBuffer& buffer) {
    auto backend = CreateScopedTfLiteBackendBuffer();
    TfLiteBackendBufferSetPtr(backend.get(), buffer.get());
    auto attrs = CreateScopedTfLiteAttrMap(kTfLiteAttrMapTypeBuffer);
    TfLiteAttributeMapSetStringBufferAttr(
        attrs.get(), kTfLiteBufferAttrKeyResourceTypeName,
        ::tflite::delegates::utils::kBufferTypeAHardwareBufferBlob);
    TfLiteBufferHandle handle = kTfLiteNullBufferHandle;
    EXPECT_EQ(runner_->RegisterBuffer(io_type, backend.get(), attrs.get(), &handle), kTfLiteOk);
    return handle;
  }

  // A task whose inputs are `a` and `b`, given the test's inputs, and whose output is `out`, filled
  // with kUntouched.
  void CreateTaskOver(const HardwareBuffer& a, const HardwareBuffer& b, const HardwareBuffer& out,
                      TfLiteExecutionTask** task) {
    // The inputs must be in place before the task is submitted, as an evaluation without an input
    // fence may start at once. A fatal failure in this helper only returns from it, so callers
    // wrap it in ASSERT_NO_FATAL_FAILURE.
    std::memcpy(a.floats(), a_.data(), kBytes);
    std::memcpy(b.floats(), b_.data(), kBytes);
    std::fill(out.floats(), out.floats() + kPixels, kUntouched);
    *task = runner_->CreateTask();
    // Buffers are registered anew on each call, so several tasks over the same memory each get
    // handles of their own.
    ASSERT_EQ(TfLiteExecutionTaskSetBuffer(*task, kTfLiteIoTypeInput, "a",
                                           Register(kTfLiteIoTypeInput, a)),
              kTfLiteOk);
    ASSERT_EQ(TfLiteExecutionTaskSetBuffer(*task, kTfLiteIoTypeInput, "b",
                                           Register(kTfLiteIoTypeInput, b)),
              kTfLiteOk);
    ASSERT_EQ(TfLiteExecutionTaskSetBuffer(*task, kTfLiteIoTypeOutput, "out",
                                           Register(kTfLiteIoTypeOutput, out)),
              kTfLiteOk);
  }

  // Offset and size are in bytes within the pool, whose handle must already be registered. The
  // slices used here are 768 bytes, which is 12 * 64, so they fill whole units of the 64-byte
  // padding and the second also starts on a 64-byte boundary.
  TfLiteBufferHandle RegisterSlice(TfLiteBufferHandle pool, size_t offset, size_t size) {
    auto attrs = CreateScopedTfLiteAttrMap(kTfLiteAttrMapTypeBuffer);
    TfLiteAttributeMapSetSizeTBufferAttr(attrs.get(), kTfLiteBufferAttrKeyOffset, offset);
    TfLiteAttributeMapSetSizeTBufferAttr(attrs.get(), kTfLiteBufferAttrKeySize, size);
    TfLiteAttributeMapSetSizeTBufferAttr(attrs.get(), kTfLiteBufferAttrKeyPadding, 64);
    TfLiteBufferHandle handle = kTfLiteNullBufferHandle;
    EXPECT_EQ(runner_->RegisterBufferSlice(pool, attrs.get(), &handle), kTfLiteOk);
    return handle;
  }

  // The order of these three is needed: members are initialised as declared, reference_ is chosen
  // by precompiled_, and model_ is built from reference_.
  const bool precompiled_;
  const test::ModelBytes reference_;
  const test::ModelBytes model_;
  // The inputs are generated with different arguments so that they differ. With equal inputs, a
  // swap of a and b would go unnoticed.
  const std::vector<float> a_ = test::RandomFloats(kPixels, 1);
  const std::vector<float> b_ = test::RandomFloats(kPixels, 2);
  // Declared before interpreter_ so that, even without TearDown, the interpreter is destroyed
  // before the delegate it uses.
  std::unique_ptr<TarponDelegate> delegate_;
  std::unique_ptr<::tflite::Interpreter> interpreter_;
  AsyncSignatureRunner* runner_ = nullptr;
};

TEST_P(AsyncKernelTest, RunsOnlyOnceItsInputFenceHasSignalled) {
  UseFences();
  ASSERT_EQ(runner_->PrepareBackends(), kTfLiteOk);
  const HardwareBuffer a(kBytes), b(kBytes), out(kBytes);
  TfLiteExecutionTask* task = nullptr;
  ASSERT_NO_FATAL_FAILURE(CreateTaskOver(a, b, out, &task));
  // Both inputs wait for one fence.
  int input_fence = eventfd(0, EFD_CLOEXEC);
  const ScopedTfLiteSynchronization a_sync = CreateScopedTfLiteSynchronization();
  const ScopedTfLiteSynchronization b_sync = CreateScopedTfLiteSynchronization();
  const ScopedTfLiteSynchronization out_sync = CreateScopedTfLiteSynchronization();
  // The object holds the address of the descriptor, not its value, so input_fence must stay in
  // scope until the evaluation has read it. The eventfd starts at zero, hence unreadable, and so
  // stands for a fence that has not signalled.
  TfLiteSynchronizationSetPtr(a_sync.get(), &input_fence);
  TfLiteSynchronizationSetPtr(b_sync.get(), &input_fence);
  ASSERT_EQ(TfLiteExecutionTaskSetSync(task, kTfLiteIoTypeInput, "a", a_sync.get()), kTfLiteOk);
  ASSERT_EQ(TfLiteExecutionTaskSetSync(task, kTfLiteIoTypeInput, "b", b_sync.get()), kTfLiteOk);
  ASSERT_EQ(TfLiteExecutionTaskSetSync(task, kTfLiteIoTypeOutput, "out", out_sync.get()),
            kTfLiteOk);

  // Cleared right before the submission so that the count below covers this one evaluation and
  // nothing from preparation.
  control::ResetRuntimeCalls();
  // The fence is signalled further down by this same thread, so an InvokeAsync that waited for its
  // inputs would hang here.
  ASSERT_EQ(runner_->InvokeAsync(task), kTfLiteOk);
  const auto calls = control::RuntimeCalls();
  // Two inputs naming the same descriptor must lead to a single import, not one for each input.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "TarponApi2_VirtualDevice_ImportFence"), 1);
  // The kernel leaves a heap-allocated int holding the descriptor. Both belong to the caller, who
  // closes the one and deletes the other below.
  auto* output_fence = static_cast<int*>(TfLiteSynchronizationGetPtr(out_sync.get()));
  ASSERT_NE(output_fence, nullptr);
  ASSERT_GE(*output_fence, 0);
  // The 100 ms give a request that wrongly ignored its input fence time to run and be noticed. The
  // first and last elements are then checked to be unwritten.
  EXPECT_FALSE(Signalled(*output_fence, 100));
  EXPECT_EQ(out.floats()[0], kUntouched);
  EXPECT_EQ(out.floats()[kPixels - 1], kUntouched);

  // Writing 1 makes the eventfd's counter nonzero and so readable, which signals the fence for
  // both inputs.
  ASSERT_EQ(eventfd_write(input_fence, 1), 0);
  // Ten seconds is a ceiling for a slow machine, not an expected duration: poll returns as soon as
  // the fence signals.
  EXPECT_TRUE(Signalled(*output_fence, 10000));
  EXPECT_EQ(runner_->Wait(task), kTfLiteOk);
  EXPECT_LE(
      test::MaxDifference(std::vector<float>(out.floats(), out.floats() + kPixels), Expected()),
      kRounding);
  EXPECT_EQ(runner_->Finish(task), kTfLiteOk);
  close(*output_fence);
  delete output_fence;
  close(input_fence);

  // Attributes are fixed once prepared, and the interpreter's own road is closed.
  const control::LogCapture log;
  auto attrs = CreateScopedTfLiteAttrMap(kTfLiteAttrMapTypeSync);
  TfLiteAttributeMapSetStringSyncAttr(attrs.get(), kTfLiteSynchronizationAttrKeyObjectTypeName,
                                      kTfLiteSyncTypeNoSyncObj);
  EXPECT_NE(runner_->SetAttributes(kTfLiteIoTypeInput, "a", attrs.get()), kTfLiteOk);
  EXPECT_NE(interpreter_->Invoke(), kTfLiteOk);
  EXPECT_TRUE(
      log.Contains("Should not call Interpreter::Invoke when options.use_async_api is true"));
}

TEST_P(AsyncKernelTest, TakesItsInputsFromSlicesOfOneBuffer) {
  ASSERT_EQ(runner_->PrepareBackends(), kTfLiteOk);
  const HardwareBuffer pool(2 * kBytes), out(kBytes);
  std::memcpy(pool.floats(0), a_.data(), kBytes);
  std::memcpy(pool.floats(kBytes), b_.data(), kBytes);
  // The pool comes first because the slices are registered against its handle.
  const TfLiteBufferHandle whole = Register(kTfLiteIoTypeInput, pool);
  const TfLiteBufferHandle output = Register(kTfLiteIoTypeOutput, out);
  const TfLiteBufferHandle a = RegisterSlice(whole, 0, kBytes);
  const TfLiteBufferHandle b = RegisterSlice(whole, kBytes, kBytes);
  // The second round uses the same four handles with a new task, which shows that finishing a task
  // leaves its buffers registered.
  for (int frame = 0; frame < 2; ++frame) {
    // Refilled for each round, or the second could pass on the result left by the first.
    std::fill(out.floats(), out.floats() + kPixels, kUntouched);
    TfLiteExecutionTask* task = runner_->CreateTask();
    ASSERT_EQ(TfLiteExecutionTaskSetBuffer(task, kTfLiteIoTypeInput, "a", a), kTfLiteOk);
    ASSERT_EQ(TfLiteExecutionTaskSetBuffer(task, kTfLiteIoTypeInput, "b", b), kTfLiteOk);
    ASSERT_EQ(TfLiteExecutionTaskSetBuffer(task, kTfLiteIoTypeOutput, "out", output), kTfLiteOk);
    ASSERT_EQ(runner_->InvokeAsync(task), kTfLiteOk);
    ASSERT_EQ(runner_->Wait(task), kTfLiteOk);
    ASSERT_EQ(runner_->Finish(task), kTfLiteOk);
    EXPECT_LE(
        test::MaxDifference(std::vector<float>(out.floats(), out.floats() + kPixels), Expected()),
        kRounding);
  }
  // The slices are unregistered before the pool they were cut from.
  for (const TfLiteBufferHandle handle : {a, b, whole, output})
    EXPECT_EQ(runner_->UnregisterBuffer(handle), kTfLiteOk);
}

TEST_P(AsyncKernelTest, ATaskWithoutABufferIsRefused) {
  ASSERT_EQ(runner_->PrepareBackends(), kTfLiteOk);
  // The small buffer has 384 bytes where tensor b needs 768, and the output is given no buffer.
  // The message expected below is the one about the size.
  const HardwareBuffer a(kBytes), small(kBytes / 2);
  TfLiteExecutionTask* task = runner_->CreateTask();
  ASSERT_EQ(
      TfLiteExecutionTaskSetBuffer(task, kTfLiteIoTypeInput, "a", Register(kTfLiteIoTypeInput, a)),
      kTfLiteOk);
  ASSERT_EQ(TfLiteExecutionTaskSetBuffer(task, kTfLiteIoTypeInput, "b",
                                         Register(kTfLiteIoTypeInput, small)),
            kTfLiteOk);
  const control::LogCapture log;
  EXPECT_NE(runner_->InvokeAsync(task), kTfLiteOk);
  EXPECT_TRUE(log.Contains("The designated buffer size is smaller than the tensor size."));
  // Waiting for and finishing a task whose evaluation was refused must still succeed, so that a
  // caller can clean up in the usual way. Finish also deletes the task.
  EXPECT_EQ(runner_->Wait(task), kTfLiteOk);
  EXPECT_EQ(runner_->Finish(task), kTfLiteOk);
}

TEST_P(AsyncKernelTest, GoesOnlyOnceWhatItRunsHasRunAndBeenAccountedFor) {
  ASSERT_EQ(runner_->PrepareBackends(), kTfLiteOk);
  const HardwareBuffer a(kBytes), b(kBytes), out(kBytes);
  TfLiteExecutionTask* task = nullptr;
  ASSERT_NO_FATAL_FAILURE(CreateTaskOver(a, b, out, &task));
  control::ResetRuntimeCalls();
  // The completion notice comes well after the run, as it may on a loaded device.
  control::SetEventManagerDelay(200);
  // No fences were asked for here, so nothing but the kernel's destruction stands between this
  // submission and the checks below.
  ASSERT_EQ(runner_->InvokeAsync(task), kTfLiteOk);
  // No wait: the kernel goes with its delegate while the request may still run.
  interpreter_.reset();
  delegate_.reset();
  // Set back so that the delay does not carry over into later tests.
  control::SetEventManagerDelay(0);
  // The output is read with no Wait before it, so a complete result shows that destroying the
  // kernel waited for the request.
  EXPECT_LE(
      test::MaxDifference(std::vector<float>(out.floats(), out.floats() + kPixels), Expected()),
      kRounding);
  // The wakelock manager heard of the completion before it went.
  const auto calls = control::RuntimeCalls();
  const auto count = [&calls](const char* name) {
    return std::count(calls.begin(), calls.end(), name);
  };
  // One submission must be matched by exactly one completion: none would mean the kernel left
  // before the delayed notice, two that a run was reported twice.
  EXPECT_EQ(count("TarponApi2_TimedWakeLockManager_NotifySubmission"), 1);
  EXPECT_EQ(count("TarponApi2_TimedWakeLockManager_NotifyCompletion"), 1);
  EXPECT_EQ(control::LiveRuntimeObjects("wakelock manager"), 0);
  EXPECT_EQ(control::LiveRuntimeObjects("graph"), 0);
  // Finish would have deleted the task, but it was never called and the runner is gone, so the
  // test deletes it.
  delete task;
}

// The wakelock manager hears of each fenced request's completion once, and the descriptors of the
// fence watches are closed: none is left open once the kernel and its device have gone.
TEST_P(AsyncKernelTest, EachFencedRequestCompletesOnceAndLeavesNoDescriptorOpen) {
  // Counted without the fixture's delegate and device, after it has opened what the process keeps.
  interpreter_.reset();
  delegate_.reset();
  // The baseline follows one full set-up and tear-down, so descriptors the process opens once and
  // keeps are already counted and do not look like a leak.
  const int descriptors = test::OpenDescriptorCount();
  // This is a running total, so the test compares the difference and not the value itself.
  const int handed_over = control::EventManagerDescriptorsHandedOver();
  ASSERT_NO_FATAL_FAILURE(SetUp());
  UseFences();
  ASSERT_EQ(runner_->PrepareBackends(), kTfLiteOk);
  constexpr int kRequests = 5;
  control::ResetRuntimeCalls();
  {
    // The buffers live in an inner scope so that descriptors they may hold are closed before the
    // final count.
    const HardwareBuffer a(kBytes), b(kBytes), out(kBytes);
    std::vector<TfLiteExecutionTask*> tasks;
    // These are owning pointers, so growth of the vector moves only the pointers. The objects the
    // earlier tasks refer to stay where they are.
    std::vector<ScopedTfLiteSynchronization> syncs;
    // All five are submitted before the first Wait, so several may be in flight together. The
    // inputs get no synchronisation object although UseFences chose fences for them, so no request
    // is held back.
    for (int i = 0; i < kRequests; ++i) {
      TfLiteExecutionTask* task = nullptr;
      ASSERT_NO_FATAL_FAILURE(CreateTaskOver(a, b, out, &task));
      syncs.push_back(CreateScopedTfLiteSynchronization());
      ASSERT_EQ(TfLiteExecutionTaskSetSync(task, kTfLiteIoTypeOutput, "out", syncs.back().get()),
                kTfLiteOk);
      ASSERT_EQ(runner_->InvokeAsync(task), kTfLiteOk);
      tasks.push_back(task);
    }
    for (int i = 0; i < kRequests; ++i) {
      EXPECT_EQ(runner_->Wait(tasks[i]), kTfLiteOk);
      EXPECT_EQ(runner_->Finish(tasks[i]), kTfLiteOk);
      auto* fence = static_cast<int*>(TfLiteSynchronizationGetPtr(syncs[i].get()));
      ASSERT_NE(fence, nullptr);
      // With a timeout of 0 this checks that the fence had already signalled by the time Wait
      // returned.
      EXPECT_TRUE(Signalled(*fence, 0));
      // The handed-out descriptors are the test's to close. Left open, they would add five to the
      // count compared at the end.
      close(*fence);
      delete fence;
    }
    // Every request writes the same output buffer. The last fill with kUntouched came before the
    // last submission, so once all have been waited for, the buffer holds the result.
    EXPECT_LE(
        test::MaxDifference(std::vector<float>(out.floats(), out.floats() + kPixels), Expected()),
        kRounding);
    interpreter_.reset();
    delegate_.reset();
  }
  // Taken after the kernel has gone, so completions reported as late as its destruction are
  // included.
  const auto calls = control::RuntimeCalls();
  EXPECT_EQ(
      std::count(calls.begin(), calls.end(), "TarponApi2_TimedWakeLockManager_NotifySubmission"),
      kRequests);
  EXPECT_EQ(
      std::count(calls.begin(), calls.end(), "TarponApi2_TimedWakeLockManager_NotifyCompletion"),
      kRequests);
  EXPECT_EQ(control::EventManagerDescriptorsHandedOver() - handed_over, kRequests);
  EXPECT_EQ(test::OpenDescriptorCount(), descriptors);
}

// One negotiation: what the user asks for, whether it can be met, and what the merged and conflict
// maps must then hold. An empty optional means the attribute is not set in the user's map, or must
// be absent from a result map.
struct BufferCase {
  std::optional<const char*> type;
  std::optional<size_t> alignment, padding, size;
  bool met;
  std::optional<const char*> merged_type;
  std::optional<size_t> merged_alignment, merged_padding, merged_size;
  std::optional<const char*> conflict_type;
  std::optional<size_t> conflict_alignment;
};

TEST_P(AsyncKernelTest, NegotiatesBuffersAndFences) {
  const char* blob = ::tflite::delegates::utils::kBufferTypeAHardwareBufferBlob;
  // The stand-in's device aligns to 64 bytes; the tensor holds 768.
  const BufferCase cases[] = {
      {blob, 16, 16, {}, true, blob, 64, 64, 768, {}, {}},
      {{}, 128, {}, 4096, true, blob, 128, 64, 4096, {}, {}},
      {blob, 3, {}, {}, false, blob, {}, {}, {}, {}, 64},
      {"dma_buf", {}, {}, {}, false, {}, {}, {}, {}, blob, {}},
  };
  // In the first case alignment and padding of 16 both rise to 64 and the missing size becomes
  // 768. In the second, 128 is kept as a multiple of 64, and so is the larger size of 4096.
  // Alignment 3 cannot be met: the conflict names 64 and the merged map keeps only the type. An
  // unsupported type leaves the merged map empty and the conflict names the supported one.
  for (const BufferCase& c : cases) {
    auto user = CreateScopedTfLiteAttrMap(kTfLiteAttrMapTypeBuffer);
    auto merged = CreateScopedTfLiteAttrMap(kTfLiteAttrMapTypeBuffer);
    auto conflict = CreateScopedTfLiteAttrMap(kTfLiteAttrMapTypeBuffer);
    if (c.type) {
      TfLiteAttributeMapSetStringBufferAttr(user.get(), kTfLiteBufferAttrKeyResourceTypeName,
                                            *c.type);
    }
    if (c.alignment)
      TfLiteAttributeMapSetSizeTBufferAttr(user.get(), kTfLiteBufferAttrKeyAlignment, *c.alignment);
    if (c.padding)
      TfLiteAttributeMapSetSizeTBufferAttr(user.get(), kTfLiteBufferAttrKeyPadding, *c.padding);
    if (c.size) TfLiteAttributeMapSetSizeTBufferAttr(user.get(), kTfLiteBufferAttrKeySize, *c.size);
    EXPECT_EQ(runner_->ReconcileRestrictions(kTfLiteIoTypeInput, "a", user.get(), merged.get(),
                                             conflict.get()),
              c.met);
    // Returns a string, not the pointer, because comparing two const char* values would compare
    // addresses. An absent key gives an empty optional, which keeps it distinct from an empty
    // text.
    const auto text = [](const TfLiteAttributeMap* map) -> std::optional<std::string> {
      const char* value = nullptr;
      if (!TfLiteAttributeMapGetStringBufferAttr(map, kTfLiteBufferAttrKeyResourceTypeName, &value))
        return std::nullopt;
      return value;
    };
    const auto number = [](const TfLiteAttributeMap* map,
                           TfLiteBufferAttrKey key) -> std::optional<size_t> {
      size_t value = 0;
      if (!TfLiteAttributeMapGetSizeTBufferAttr(map, key, &value)) return std::nullopt;
      return value;
    };
    const auto as_text = [](std::optional<const char*> value) -> std::optional<std::string> {
      if (!value) return std::nullopt;
      return std::string(*value);
    };
    EXPECT_EQ(text(merged.get()), as_text(c.merged_type));
    EXPECT_EQ(number(merged.get(), kTfLiteBufferAttrKeyAlignment), c.merged_alignment);
    EXPECT_EQ(number(merged.get(), kTfLiteBufferAttrKeyPadding), c.merged_padding);
    EXPECT_EQ(number(merged.get(), kTfLiteBufferAttrKeySize), c.merged_size);
    // No case asks for an offset, and the negotiation must not add one of its own.
    EXPECT_EQ(number(merged.get(), kTfLiteBufferAttrKeyOffset), std::nullopt);
    EXPECT_EQ(text(conflict.get()), as_text(c.conflict_type));
    EXPECT_EQ(number(conflict.get(), kTfLiteBufferAttrKeyAlignment), c.conflict_alignment);
  }

  // Negotiates the output's synchronisation type; a null wanted leaves the user's map empty. The
  // results are written only when their key is present, so the caller must reset merged between
  // calls or it would see the previous answer.
  const auto sync = [this](const char* wanted, std::optional<std::string>* merged_type,
                           std::optional<std::string>* conflict_type) {
    auto user = CreateScopedTfLiteAttrMap(kTfLiteAttrMapTypeSync);
    auto merged = CreateScopedTfLiteAttrMap(kTfLiteAttrMapTypeSync);
    auto conflict = CreateScopedTfLiteAttrMap(kTfLiteAttrMapTypeSync);
    if (wanted != nullptr) {
      TfLiteAttributeMapSetStringSyncAttr(user.get(), kTfLiteSynchronizationAttrKeyObjectTypeName,
                                          wanted);
    }
    const bool met = runner_->ReconcileRestrictions(kTfLiteIoTypeOutput, "out", user.get(),
                                                    merged.get(), conflict.get());
    const char* value = nullptr;
    if (TfLiteAttributeMapGetStringSyncAttr(merged.get(),
                                            kTfLiteSynchronizationAttrKeyObjectTypeName, &value))
      *merged_type = value;
    if (TfLiteAttributeMapGetStringSyncAttr(conflict.get(),
                                            kTfLiteSynchronizationAttrKeyObjectTypeName, &value))
      *conflict_type = value;
    return met;
  };
  std::optional<std::string> merged, conflict;
  // With no preference stated, the kernel settles on running without a synchronisation object.
  EXPECT_TRUE(sync(nullptr, &merged, &conflict));
  EXPECT_EQ(merged, "no_sync_obj");
  merged.reset();
  EXPECT_TRUE(sync("sync_fence_fd", &merged, &conflict));
  EXPECT_EQ(merged, "sync_fence_fd");
  merged.reset();
  // An unsupported type is refused: nothing is merged, and the conflict map names no_sync_obj.
  EXPECT_FALSE(sync("eventfd", &merged, &conflict));
  EXPECT_EQ(merged, std::nullopt);
  EXPECT_EQ(conflict, "no_sync_obj");

  // Mismatched kinds of map are refused, and so are buffers the device cannot align.
  auto buffer_map = CreateScopedTfLiteAttrMap(kTfLiteAttrMapTypeBuffer);
  auto sync_map = CreateScopedTfLiteAttrMap(kTfLiteAttrMapTypeSync);
  EXPECT_FALSE(runner_->ReconcileRestrictions(kTfLiteIoTypeInput, "a", buffer_map.get(),
                                              sync_map.get(), nullptr));
  const HardwareBuffer buffer(kBytes);
  auto backend = CreateScopedTfLiteBackendBuffer();
  TfLiteBackendBufferSetPtr(backend.get(), buffer.get());
  TfLiteAttributeMapSetStringBufferAttr(buffer_map.get(), kTfLiteBufferAttrKeyResourceTypeName,
                                        blob);
  // 96 is 64 + 32, so it is no multiple of the device's 64-byte alignment.
  TfLiteAttributeMapSetSizeTBufferAttr(buffer_map.get(), kTfLiteBufferAttrKeyAlignment, 96);
  TfLiteBufferHandle handle = kTfLiteNullBufferHandle;
  const control::LogCapture log;
  EXPECT_NE(runner_->RegisterBuffer(kTfLiteIoTypeInput, backend.get(), buffer_map.get(), &handle),
            kTfLiteOk);
  EXPECT_TRUE(log.Contains(
      "calling RegisterBuffer with invalid buffer alignment: 96, expect a multiple of 64."));
  // 128 is a valid alignment, which leaves the offset as the only reason for the next refusal:
  // 4096 lies beyond the 768 bytes of the buffer.
  TfLiteAttributeMapSetSizeTBufferAttr(buffer_map.get(), kTfLiteBufferAttrKeyAlignment, 128);
  TfLiteAttributeMapSetSizeTBufferAttr(buffer_map.get(), kTfLiteBufferAttrKeyOffset, 4096);
  EXPECT_NE(runner_->RegisterBuffer(kTfLiteIoTypeInput, backend.get(), buffer_map.get(), &handle),
            kTfLiteOk);
  // The same map with offset 0 is accepted, which confirms that the alignment and the offset
  // caused the two refusals.
  TfLiteAttributeMapSetSizeTBufferAttr(buffer_map.get(), kTfLiteBufferAttrKeyOffset, 0);
  EXPECT_EQ(runner_->RegisterBuffer(kTfLiteIoTypeInput, backend.get(), buffer_map.get(), &handle),
            kTfLiteOk);
  // StrEq compares the text, where plain equality would compare pointers. ElementsAre also fixes
  // the order of the list.
  EXPECT_THAT(
      runner_->SupportedSynchronizations(kTfLiteIoTypeInput),
      ::testing::ElementsAre(::testing::StrEq("no_sync_obj"), ::testing::StrEq("sync_fence_fd")));
}

// Every AsyncKernelTest runs twice: false compiles the graph on the device's behalf, true uses the
// precompiled operator.
INSTANTIATE_TEST_SUITE_P(CompiledAndPrecompiled, AsyncKernelTest, ::testing::Bool());

// A kernel that the runtime fails to set up leaves its node without a kernel, which fails when it
// is prepared. Applied to an interpreter that has its tensors, the delegate is then undone and the
// CPU runs the model; applied before, allocating the tensors fails.
TEST(AsyncKernelInitTest, AFailedSetUpFailsWhenTheNodeIsPrepared) {
  const test::ModelBytes model = Difference();
  // Listed as b, then a, to match the input order of Difference; the arguments are those the
  // fixture uses for b_ and a_.
  const test::Tensors inputs = {test::RandomFloats(kPixels, 2), test::RandomFloats(kPixels, 1)};
  const std::vector<float> expected = test::Invoke(*test::MakeInterpreter(model.data()), inputs)[0];
  ASSERT_OK_AND_ASSIGN(TarponDelegateOptions options, DefaultTarponDelegateOptions());
  options.use_async_api = true;
  for (const bool allocated_first : {true, false}) {
    SCOPED_TRACE(allocated_first ? "allocated first" : "allocated afterwards");
    // Each round has its own delegate, declared before the interpreter so that it is destroyed
    // after it.
    ASSERT_OK_AND_ASSIGN(const std::unique_ptr<TarponDelegate> delegate,
                         CreateTarponDelegate(options));
    const control::LogCapture log;
    const auto interpreter = test::MakeInterpreter(model.data());
    if (allocated_first) {
      ASSERT_EQ(interpreter->AllocateTensors(), kTfLiteOk);
    }
    // Armed just before the delegate is applied, so that the failure falls in the kernel's set-up
    // and not in anything the test did earlier.
    control::FailNextRuntimeCall("TarponApi2_TimedWakeLockManager_NotifySubmission", 13);
    const TfLiteStatus applied = interpreter->ModifyGraphWithDelegate(delegate.get());
    if (allocated_first) {
      // With tensors allocated, applying the delegate prepares the node at once, so the failure
      // surfaces here and the original graph is restored. Its result must equal the expected one
      // exactly, because the same CPU kernels run.
      EXPECT_NE(applied, kTfLiteOk);
      EXPECT_FALSE(test::IsFullyDelegated(*interpreter));
      EXPECT_EQ(test::Invoke(*interpreter, inputs)[0], expected);
    } else {
      // Without allocated tensors the node is not prepared yet, so applying the delegate succeeds
      // and the failure appears only in AllocateTensors.
      EXPECT_EQ(applied, kTfLiteOk);
      EXPECT_NE(interpreter->AllocateTensors(), kTfLiteOk);
    }
    // The capture is created anew in each round, so this means one message per failed set-up,
    // whichever step reports the failure.
    EXPECT_EQ(log.Count("Failed to initialize CorvaxDelegate async kernel"), 1);
  }
  // Both rounds' delegates and interpreters are gone by now, so anything still alive was leaked by
  // a set-up that failed partway.
  EXPECT_EQ(control::LiveRuntimeObjects("request"), 0);
  EXPECT_EQ(control::LiveRuntimeObjects("graph"), 0);
}

}  // namespace
}  // namespace platforms::tarpon::tflite
