/*
 * Checks that replaying recorded dispatches gives the same tensors as enqueuing the operations
 * directly, and that failures leave no OpenCL object behind. Chain builds a row of convolutions in
 * which each reads what the one before it wrote, so one wrong or misplaced dispatch shows in the
 * results. A CallLog counts driver calls and makes chosen ones fail, while LiveObjects tells which
 * objects still exist. A test makes the environment first, then the chain, checks the status of
 * both, and only then records.
 */
#include "gpu_delegate_extensions/cl/recordable_queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gpu_delegate_extensions/cl/conv_update_const.h"
#include "gpu_delegate_extensions/cl/testing/adreno_environment.h"
#include "stand_ins/monitor/monitor.h"
#include "stand_ins/opencl/control.h"
#include "tensorflow/lite/delegates/gpu/cl/recordable_queue_builder.h"
#include "tensorflow/lite/delegates/gpu/cl/tensor.h"

namespace tflite::gpu::cl {
namespace {

using testing_adreno::RandomValues;

constexpr int kChannels = 8;
// One tensor holds 3 * 4 * 8 = 96 values.
const BHWC kShape(1, 3, 4, kChannels);

// A chain of 1x1 convolutions, each with weights of its own, from tensor 0 to the last.
class Chain {
 public:
  // N operations need N + 1 tensors, operation i reading tensor i and writing tensor i + 1. Errors
  // are gathered in `status_`, which keeps the first, so a test must check status() before using
  // the chain. `env` is held by reference and has to outlive it.
  Chain(testing_adreno::AdrenoEnvironment& env, int length) : env_(env), tensors_(length + 1) {
    const OperationDef definition =
        env.Definition(CalculationsPrecision::F32, TensorStorageType::BUFFER, false);
    for (Tensor& tensor : tensors_) {
      TensorDescriptor desc = definition.src_tensors[0];
      desc.SetBHWCShape(kShape);
      status_.Update(CreateTensor(env.cl().context(), desc, &tensor));
    }
    CreationContext creation{env.cl().GetDevicePtr(), &env.cl().context(), env.cl().queue(),
                             env.cl().program_cache()};
    // Sized once and never resized, so the pointers that Operations() hands out stay valid as long
    // as the chain. The same holds for `tensors_`, whose elements the operations point to.
    ops_.resize(length);
    for (int i = 0; i < length && status_.ok(); ++i) {
      Convolution2DAttributes attr;
      attr.weights.shape = OHWI(kChannels, 1, 1, kChannels);
      attr.weights.data = RandomValues(kChannels * kChannels, 100 + i);
      attr.bias.shape = Linear(kChannels);
      attr.bias.data = RandomValues(kChannels, 200 + i);
      auto op = std::make_unique<ConvUpdateConst>(
          CreateConvUpdateConst(env.gpu_info(), definition, attr, &kShape));
      op->SetSrc(&tensors_[i]);
      op->SetDst(&tensors_[i + 1]);
      // Assembled while `op` still owns the operation: Init moves it away, and compiling and
      // setting the parameters then go through the ClOperation.
      status_.Update(op->AssembleCode(env.gpu_info()));
      ops_[i].Init(std::move(op));
      status_.Update(ops_[i].Compile(creation));
      status_.Update(ops_[i].UpdateParams());
    }
    status_.Update(Write(0, RandomValues(kShape.DimensionsProduct(), 1)));
  }

  const absl::Status& status() const { return status_; }

  std::vector<ClOperation*> Operations() {
    std::vector<ClOperation*> result;
    for (ClOperation& op : ops_) result.push_back(&op);
    return result;
  }

  // Starts from the tensor's own descriptor, so the values are packed in the layout and storage
  // that the tensor was created with. `values` must hold 96 elements to fill kShape.
  absl::Status Write(int tensor, const std::vector<float>& values) {
    TensorFloat32 data;
    data.shape = kShape;
    data.data = values;
    TensorDescriptor desc = tensors_[tensor].GetDescriptor();
    desc.UploadData(data);
    return tensors_[tensor].UploadDescriptorData(desc, env_.cl().queue());
  }

  // Every tensor but the first, in order.
  std::vector<float> Results() {
    std::vector<float> result;
    for (size_t i = 1; i < tensors_.size(); ++i) {
      TensorDescriptor desc;
      // A failed read gives an empty vector, which cannot equal the results of a chain that has
      // operations.
      if (!tensors_[i].ToDescriptor(&desc, env_.cl().queue()).ok()) return {};
      TensorFloat32 data;
      desc.DownloadData(&data);
      result.insert(result.end(), data.data.begin(), data.data.end());
    }
    return result;
  }

  // Zeroes what the operations write and keeps the input in tensor 0. Without this, a replay that
  // did nothing would still find the results of the run before it.
  void Clear() {
    for (size_t i = 1; i < tensors_.size(); ++i) {
      status_.Update(Write(i, std::vector<float>(kShape.DimensionsProduct(), 0.0f)));
    }
  }

 private:
  testing_adreno::AdrenoEnvironment& env_;
  absl::Status status_;
  std::vector<Tensor> tensors_;
  std::vector<ClOperation> ops_;
};

TEST(RecordableQueueTest, TenOperationsInRecordingsOfFourEqualPlainDispatch) {
  testing_adreno::AdrenoEnvironment env(650, 37, false);
  ASSERT_TRUE(env.status().ok()) << env.status();
  Chain chain(env, 10);
  ASSERT_TRUE(chain.status().ok()) << chain.status();
  for (ClOperation* op : chain.Operations()) ASSERT_TRUE(op->AddToQueue(env.cl().queue()).ok());
  ASSERT_TRUE(env.cl().queue()->WaitForCompletion().ok());
  // The reference for the replays: 10 tensors of 96 values, the ones between two operations
  // included, so an error in the middle is seen where it arises.
  const std::vector<float> plain = chain.Results();
  ASSERT_EQ(plain.size(), 10u * kShape.DimensionsProduct());
  chain.Clear();

  stand_in::control::CallLog log;
  {
    std::unique_ptr<RecordableQueue> queue =
        CreateRecordableQueue(chain.Operations(), env.cl().device(), env.cl().context());
    ASSERT_TRUE(queue->IsSupported());
    // Creating the queue only records; nothing is replayed before Execute.
    EXPECT_EQ(log.Count("clEnqueueRecordingQCOM"), 0);
    // The second round shows that a recording can be replayed again, with the tensors cleared in
    // between.
    for (int run = 0; run < 2; ++run) {
      chain.Clear();
      ASSERT_TRUE(queue->Execute(env.cl().queue()).ok());
      ASSERT_TRUE(env.cl().queue()->WaitForCompletion().ok());
      EXPECT_EQ(chain.Results(), plain);
    }
    // Each entry is the number of dispatches in a recording: 4, 4 and 2 for ten operations, once
    // per run.
    EXPECT_EQ(log.Details("clEnqueueRecordingQCOM"),
              (std::vector<std::string>{"4", "4", "2", "4", "4", "2"}));
    // The recordings live on while the queue they were recorded on is already gone.
    EXPECT_EQ(stand_in::control::LiveObjects()["recording"], 3);
    EXPECT_EQ(stand_in::control::LiveObjects().count("recordable queue"), 0u);
  }
  EXPECT_EQ(log.Count("clReleaseRecordingQCOM"), 3);
  EXPECT_EQ(stand_in::control::LiveObjects().count("recording"), 0u);
}

TEST(RecordableQueueTest, FailedRecordingFallsBackAndLeavesNothing) {
  testing_adreno::AdrenoEnvironment env(650, 37, false);
  ASSERT_TRUE(env.status().ok()) << env.status();
  Chain chain(env, 10);
  ASSERT_TRUE(chain.status().ok()) << chain.status();
  struct Failure {
    // Lets `skip` calls of `function` succeed and fails the next one. `released` is the number of
    // recordings that exist by then. A failing second clNewRecordingQCOM leaves one, whereas a
    // failing second clEndRecordingQCOM leaves two, since a recording is registered for release
    // before it is ended.
    const char* function;
    int skip;
    absl::StatusCode code;
    int released;
  };
  for (const Failure& failure :
       {Failure{"clCreateCommandQueue", 0, absl::StatusCode::kInternal, 0},
        Failure{"clNewRecordingQCOM", 1, absl::StatusCode::kInternal, 1},
        Failure{"clEndRecordingQCOM", 1, absl::StatusCode::kInternal, 2}}) {
    SCOPED_TRACE(failure.function);
    stand_in::control::CallLog log;
    log.FailNext(failure.function, failure.skip);
    std::unique_ptr<RecordableQueue> queue;
    const absl::Status status = CreateQcomRecordableQueue(chain.Operations(), env.cl().device(),
                                                          env.cl().context(), &queue);
    EXPECT_EQ(status.code(), failure.code) << status;
    EXPECT_EQ(queue, nullptr);
    EXPECT_EQ(log.Count("clReleaseRecordingQCOM"), failure.released);
    EXPECT_EQ(stand_in::control::LiveObjects().count("recording"), 0u);
    EXPECT_EQ(stand_in::control::LiveObjects().count("recordable queue"), 0u);

    // Armed again because the call above has used up the first failure. The same error now has to
    // end in the fallback object and not in a status.
    log.FailNext(failure.function, failure.skip);
    EXPECT_FALSE(CreateRecordableQueue(chain.Operations(), env.cl().device(), env.cl().context())
                     ->IsSupported());
  }
}

// Ten operations make three recordings, so failing the second leaves one that must not be enqueued
// after it.
TEST(RecordableQueueTest, ReplayStopsAtAFailedRecording) {
  testing_adreno::AdrenoEnvironment env(650, 37, false);
  ASSERT_TRUE(env.status().ok()) << env.status();
  Chain chain(env, 10);
  ASSERT_TRUE(chain.status().ok()) << chain.status();
  std::unique_ptr<RecordableQueue> queue =
      CreateRecordableQueue(chain.Operations(), env.cl().device(), env.cl().context());
  ASSERT_TRUE(queue->IsSupported());
  stand_in::control::CallLog log;
  log.FailNext("clEnqueueRecordingQCOM", 1);
  const absl::Status status = queue->Execute(env.cl().queue());
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(status.message(), "Failed Qcom recording execution.");
  // The first is replayed, the second fails, the third is never tried.
  EXPECT_EQ(log.Details("clEnqueueRecordingQCOM"), (std::vector<std::string>{"4", "4"}));
}

// An empty list is no error: the queue counts as supported, holds no recordings, and replaying it
// succeeds.
TEST(RecordableQueueTest, NoOperationsMakeNoRecording) {
  testing_adreno::AdrenoEnvironment env(650, 37, false);
  ASSERT_TRUE(env.status().ok()) << env.status();
  std::unique_ptr<RecordableQueue> queue =
      CreateRecordableQueue({}, env.cl().device(), env.cl().context());
  EXPECT_TRUE(queue->IsSupported());
  EXPECT_TRUE(queue->Execute(env.cl().queue()).ok());
}

TEST(RecordableQueueTest, WithoutALimitNothingIsRecorded) {
  stand_in::control::OpenClGpu gpu = stand_in::control::Adreno(650);
  gpu.max_dispatches_per_recording = 0;
  testing_adreno::AdrenoEnvironment env(gpu);
  ASSERT_TRUE(env.status().ok()) << env.status();
  Chain chain(env, 3);
  ASSERT_TRUE(chain.status().ok()) << chain.status();
  stand_in::control::CallLog log;
  EXPECT_FALSE(CreateRecordableQueue(chain.Operations(), env.cl().device(), env.cl().context())
                   ->IsSupported());
  EXPECT_EQ(log.Count("clNewRecordingQCOM"), 0);
  // The limit is read after the recordable queue is created, so this return has a queue to
  // release.
  EXPECT_EQ(stand_in::control::LiveObjects().count("recordable queue"), 0u);
}

TEST(RecordableQueueTest, DevicesWithoutTheExtensionDispatchAsUsual) {
  stand_in::control::OpenClGpu gpu = stand_in::control::Adreno(650);
  gpu.recordable_queues = false;
  testing_adreno::AdrenoEnvironment env(gpu);
  ASSERT_TRUE(env.status().ok()) << env.status();
  stand_in::control::CallLog log;
  std::unique_ptr<RecordableQueue> queue;
  // An empty operation list is enough here, as the extension is checked before the operations are
  // looked at.
  EXPECT_EQ(CreateQcomRecordableQueue({}, env.cl().device(), env.cl().context(), &queue).code(),
            absl::StatusCode::kUnimplemented);
  EXPECT_FALSE(CreateRecordableQueue({}, env.cl().device(), env.cl().context())->IsSupported());
  EXPECT_EQ(log.Count("clCreateCommandQueue"), 0);
}

}  // namespace
}  // namespace tflite::gpu::cl
