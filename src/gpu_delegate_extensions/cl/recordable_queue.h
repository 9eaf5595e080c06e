// Recordings of an inference's dispatches, replayed with one call each. Built and destroyed on the
// thread that builds the inference context; Execute runs on the thread that runs it.
#pragma once

#include <memory>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"  // cl_operation.h uses it without including it
#include "tensorflow/lite/delegates/gpu/cl/cl_command_queue.h"
#include "tensorflow/lite/delegates/gpu/cl/cl_context.h"
#include "tensorflow/lite/delegates/gpu/cl/cl_device.h"
#include "tensorflow/lite/delegates/gpu/cl/cl_operation.h"
#include "tensorflow/lite/delegates/gpu/cl/opencl_wrapper.h"
#include "tensorflow/lite/delegates/gpu/cl/recordable_queue.h"

namespace tflite::gpu::cl {

class QcomRecordableQueue : public RecordableQueue {
 public:
  // Takes over `recordings`, in execution order, and releases them when it goes.
  explicit QcomRecordableQueue(std::vector<cl_recording_qcom> recordings);
  ~QcomRecordableQueue() override;

  bool IsSupported() const override { return true; }
  // Enqueues every recording on `queue` with the arguments bound when it was made. Stops at the
  // first that fails, with INTERNAL.
  absl::Status Execute(CLCommandQueue* queue) const override;

 private:
  std::vector<cl_recording_qcom> recordings_;
};

// Records `ops` in recordings of at most the device's limit of dispatches each. UNIMPLEMENTED
// where the device cannot record, INTERNAL or the failing operation's status where recording
// failed; `recordable_queue` is then unchanged and no recording is left behind.
absl::Status CreateQcomRecordableQueue(const std::vector<ClOperation*>& ops, const CLDevice& device,
                                       const CLContext& context,
                                       std::unique_ptr<RecordableQueue>* recordable_queue);

}  // namespace tflite::gpu::cl
