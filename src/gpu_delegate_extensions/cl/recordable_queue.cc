// Records the dispatches of an inference once, on drivers that can, so that each run replays a
// few recordings instead of enqueuing every operation.
#include "gpu_delegate_extensions/cl/recordable_queue.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "tensorflow/lite/delegates/gpu/cl/recordable_queue_builder.h"
#include "util/status.h"
#include "util/status_macros.h"

namespace tflite::gpu::cl {

QcomRecordableQueue::QcomRecordableQueue(std::vector<cl_recording_qcom> recordings)
    : recordings_(std::move(recordings)) {}

QcomRecordableQueue::~QcomRecordableQueue() {
  for (cl_recording_qcom recording : recordings_) clReleaseRecordingQCOM(recording);
}

// Only hands the recordings to the driver and does not wait, since every call passes a null event;
// a caller that reads results must wait on `queue` first. Recordings enqueued before a failing one
// stay enqueued. With no recordings the loop is skipped and the result is OK.
absl::Status QcomRecordableQueue::Execute(CLCommandQueue* queue) const {
  for (cl_recording_qcom recording : recordings_) {
    if (clEnqueueRecordingQCOM(queue->queue(), recording, 0, nullptr, 0, nullptr, 0, nullptr, 0,
                               nullptr, 0, nullptr, nullptr) != CL_SUCCESS) {
      return util::InternalError("Failed Qcom recording execution.");
    }
  }
  return absl::OkStatus();
}

namespace {

// The extension's functions are pointers that may be null even where the device lists the
// extension. The four used in this file are checked together, so nothing is recorded that could
// not also be ended, replayed and released.
bool HasRecordingEntryPoints() {
  return clNewRecordingQCOM != nullptr && clEndRecordingQCOM != nullptr &&
         clReleaseRecordingQCOM != nullptr && clEnqueueRecordingQCOM != nullptr;
}

// The recordings made so far, released unless handed over.
class PendingRecordings {
 public:
  ~PendingRecordings() {
    for (cl_recording_qcom recording : recordings_) clReleaseRecordingQCOM(recording);
  }
  void Add(cl_recording_qcom recording) { recordings_.push_back(recording); }
  // The exchange leaves the member empty, so the destructor then releases nothing and each handle
  // keeps a single owner.
  std::vector<cl_recording_qcom> Release() { return std::exchange(recordings_, {}); }

 private:
  std::vector<cl_recording_qcom> recordings_;
};

// Captures `ops[from]` up to but not including `ops[to]` in one recording. AddToQueue gets the
// recordable queue here, so the same call that dispatches an operation elsewhere adds it to the
// recording.
absl::Status Record(const std::vector<ClOperation*>& ops, CLCommandQueue& queue, int from, int to,
                    PendingRecordings& recordings) {
  cl_int error = CL_SUCCESS;
  cl_recording_qcom recording = clNewRecordingQCOM(queue.queue(), &error);
  if (error != CL_SUCCESS) return util::InternalError("Unable to create Qcom recording.");
  // Handed over before any operation is added, so the early returns below still release this
  // recording.
  recordings.Add(recording);
  for (int i = from; i < to; ++i) VORA_RETURN_IF_ERROR(ops[i]->AddToQueue(&queue));
  if (clEndRecordingQCOM(recording) != CL_SUCCESS) {
    return util::InternalError("Failed recording to Qcom recording.");
  }
  return absl::OkStatus();
}

}  // namespace

absl::Status CreateQcomRecordableQueue(const std::vector<ClOperation*>& ops, const CLDevice& device,
                                       const CLContext& context,
                                       std::unique_ptr<RecordableQueue>* recordable_queue) {
  // Both checks come before any OpenCL object is made, so an unsupported device costs no driver
  // call that creates one.
  if (!device.GetInfo().SupportsExtension("cl_qcom_recordable_queues") ||
      !HasRecordingEntryPoints()) {
    return util::UnimplementedError("Not supported");
  }
  cl_int error = CL_SUCCESS;
  cl_command_queue raw_queue =
      clCreateCommandQueue(context.context(), device.id(), kQueueRecordableQcom, &error);
  if (error != CL_SUCCESS) {
    return util::InternalError("Unable to create queue with CL_QUEUE_RECORDABLE_QCOM property.");
  }
  // Owned from here on, so each return below releases the queue, success included: the recordings
  // are kept without it. It is declared before `recordings`, so on failure those are released
  // first.
  CLCommandQueue queue(raw_queue, /*has_ownership=*/true);
  cl_int limit = 0;
  if (clGetDeviceInfo(device.id(), kMaxDispatchesPerRecordingQcom, sizeof(limit), &limit,
                      nullptr) != CL_SUCCESS ||
      limit <= 0) {
    // Without a usable limit nothing can be split safely; the context dispatches as usual.
    return util::UnimplementedError("Not supported");
  }
  const int count = static_cast<int>(ops.size());
  PendingRecordings recordings;
  // Ten operations with a limit of 4 give the ranges 0 to 4, 4 to 8 and 8 to 10. An empty `ops`
  // makes no recording and still succeeds.
  for (int from = 0; from < count; from += limit) {
    VORA_RETURN_IF_ERROR(Record(ops, queue, from, std::min(from + limit, count), recordings));
  }
  *recordable_queue = std::make_unique<QcomRecordableQueue>(recordings.Release());
  return absl::OkStatus();
}

std::unique_ptr<RecordableQueue> CreateRecordableQueue(const std::vector<ClOperation*>& ops,
                                                       const CLDevice& device,
                                                       const CLContext& context) {
  std::unique_ptr<RecordableQueue> queue;
  // Recording is an optimisation: without it the context runs the operations one by one.
  if (!CreateQcomRecordableQueue(ops, device, context, &queue).ok()) {
    // The base class reports IsSupported() as false, so callers get an object to ask and not a
    // null pointer.
    return std::make_unique<RecordableQueue>();
  }
  return queue;
}

}  // namespace tflite::gpu::cl
