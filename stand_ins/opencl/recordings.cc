// Recordable queues: a queue made with the recordable property stores the dispatches enqueued on
// it between the start and end of a recording, each with a snapshot of its kernel's arguments,
// and a replay runs them again on any queue with those arguments. A recording holds at most the
// device's limit of dispatches.
#include <CL/cl.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "stand_ins/monitor/monitor.h"
#include "stand_ins/opencl/control.h"
#include "stand_ins/opencl/dispatch.h"
#include "stand_ins/opencl/system.h"

namespace {

using stand_in::opencl::KernelArgument;

constexpr cl_command_queue_properties kRecordable = 0x40000000;

// A dispatch as it was enqueued, with copies of the sizes and argument bytes, so later changes by
// the caller do not reach it. It holds a reference on the kernel, given back in
// clReleaseRecordingQCOM.
struct Dispatch {
  cl_kernel kernel;
  cl_uint dimensions;
  std::vector<size_t> offset, global, local;  // Empty when not given.
  std::map<cl_uint, KernelArgument> arguments;
};

}  // namespace

// Belongs to the caller from clNewRecordingQCOM to clReleaseRecordingQCOM. ended turns true only
// in a successful clEndRecordingQCOM, and a replay requires it.
struct _cl_recording_qcom {
  cl_command_queue queue;
  int limit;
  bool ended = false;
  std::vector<Dispatch> dispatches;
  stand_in::control::LiveObject live{"recording"};
};

namespace {

// Bookkeeping shared by the entry points below, guarded by the mutex. A queue is in recording only
// while a recording is open on it; those pointers do not own their recordings.
struct State {
  std::mutex mutex;
  std::map<cl_kernel, std::map<cl_uint, KernelArgument>> arguments;
  std::map<cl_command_queue, std::unique_ptr<stand_in::control::LiveObject>> recordable_queues;
  std::map<cl_command_queue, _cl_recording_qcom*> recording;
};

State& GetState() {
  // Allocated once and never freed, so calls made while the process shuts down still find it.
  static auto* const state = new State;
  return *state;
}

// Together with OrNull this keeps the difference between sizes that were given and a null pointer:
// null becomes an empty vector, which OrNull turns back into null for the replay.
std::vector<size_t> Sizes(const size_t* values, cl_uint count) {
  return values == nullptr ? std::vector<size_t>() : std::vector<size_t>(values, values + count);
}

const size_t* OrNull(const std::vector<size_t>& values) {
  return values.empty() ? nullptr : values.data();
}

void Fail(cl_int* error, cl_int code) {
  if (error != nullptr) *error = code;
}

}  // namespace

// Returns a copy made under the lock, so the caller can dispatch with it while another thread sets
// arguments.
std::map<cl_uint, KernelArgument> stand_in::opencl::ArgumentsOf(cl_kernel kernel) {
  State& state = GetState();
  const std::lock_guard<std::mutex> lock(state.mutex);
  const auto found = state.arguments.find(kernel);
  if (found == state.arguments.end()) return {};
  return found->second;
}

// A new kernel may reuse the handle of a released one, whose arguments it must not inherit.
cl_kernel clCreateKernel(cl_program program, const char* name, cl_int* error) {
  cl_kernel kernel = STAND_IN_SYSTEM(clCreateKernel)(program, name, error);
  if (kernel != nullptr) {
    State& state = GetState();
    const std::lock_guard<std::mutex> lock(state.mutex);
    state.arguments.erase(kernel);
  }
  return kernel;
}

// Keeps a copy of the bytes besides passing them on. Recordings snapshot these copies, and
// EnqueueChecked finds the buffers of a kernel's arguments in them.
cl_int clSetKernelArg(cl_kernel kernel, cl_uint index, size_t size, const void* value) {
  {
    State& state = GetState();
    const std::lock_guard<std::mutex> lock(state.mutex);
    KernelArgument& argument = state.arguments[kernel][index];
    // Kept even when the value is null, since the size is then all there is to set the argument
    // again on a replay.
    argument.size = size;
    const auto* bytes = static_cast<const uint8_t*>(value);
    argument.value =
        bytes == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(bytes, bytes + size);
  }
  return STAND_IN_SYSTEM(clSetKernelArg)(kernel, index, size, value);
}

cl_command_queue clCreateCommandQueue(cl_context context, cl_device_id device,
                                      cl_command_queue_properties properties, cl_int* error) {
  // Ordinary queues are not tracked, and clNewRecordingQCOM refuses them with
  // CL_INVALID_COMMAND_QUEUE.
  if ((properties & kRecordable) == 0) {
    return STAND_IN_SYSTEM(clCreateCommandQueue)(context, device, properties, error);
  }
  const std::optional<stand_in::control::OpenClGpu> gpu = stand_in::control::PresentedOpenClGpu();
  if (stand_in::control::CallFails(__func__, "recordable") || !gpu.has_value() ||
      !gpu->recordable_queues) {
    Fail(error, CL_INVALID_QUEUE_PROPERTIES);
    return nullptr;
  }
  cl_command_queue queue =
      STAND_IN_SYSTEM(clCreateCommandQueue)(context, device, properties & ~kRecordable, error);
  if (queue != nullptr) {
    State& state = GetState();
    const std::lock_guard<std::mutex> lock(state.mutex);
    state.recordable_queues[queue] =
        std::make_unique<stand_in::control::LiveObject>("recordable queue");
  }
  return queue;
}

cl_int clReleaseCommandQueue(cl_command_queue queue) {
  {
    State& state = GetState();
    const std::lock_guard<std::mutex> lock(state.mutex);
    // Done before the system gives up the handle, so a new queue created meanwhile with the same
    // handle does not lose its own entries here.
    state.recordable_queues.erase(queue);
    state.recording.erase(queue);
  }
  return STAND_IN_SYSTEM(clReleaseCommandQueue)(queue);
}

// Stores the dispatch when a recording is open on the queue and runs nothing; otherwise enqueues
// it with the arguments last set on the kernel.
cl_int clEnqueueNDRangeKernel(cl_command_queue queue, cl_kernel kernel, cl_uint dimensions,
                              const size_t* offset, const size_t* global, const size_t* local,
                              cl_uint wait_count, const cl_event* wait_list, cl_event* event) {
  {
    // The lock must end with this block: ArgumentsOf, called below, takes the same mutex, which is
    // not recursive.
    State& state = GetState();
    const std::lock_guard<std::mutex> lock(state.mutex);
    const auto recording = state.recording.find(queue);
    if (recording != state.recording.end()) {
      _cl_recording_qcom& target = *recording->second;
      // With a limit of 2 the third dispatch finds a size of 2 and is refused. The test comes
      // before the kernel is retained, so a refusal leaves no reference behind.
      if (static_cast<int>(target.dispatches.size()) >= target.limit) return CL_OUT_OF_RESOURCES;
      // The recording may outlive the caller's own reference to the kernel.
      STAND_IN_SYSTEM(clRetainKernel)(kernel);
      target.dispatches.push_back({kernel, dimensions, Sizes(offset, dimensions),
                                   Sizes(global, dimensions), Sizes(local, dimensions),
                                   state.arguments[kernel]});
      // Nothing has been enqueued that an event could stand for, so the caller gets null.
      if (event != nullptr) *event = nullptr;
      return CL_SUCCESS;
    }
  }
  return stand_in::opencl::Enqueue(queue, kernel, dimensions, offset, global, local, wait_count,
                                   wait_list, event, stand_in::opencl::ArgumentsOf(kernel));
}

extern "C" {

// Opens a recording on a recordable queue, one at a time for each queue. From here until the end,
// clEnqueueNDRangeKernel diverts that queue's dispatches into it.
_cl_recording_qcom* clNewRecordingQCOM(cl_command_queue queue, cl_int* error) {
  if (stand_in::control::CallFails(__func__)) {
    Fail(error, CL_OUT_OF_RESOURCES);
    return nullptr;
  }
  const std::optional<stand_in::control::OpenClGpu> gpu = stand_in::control::PresentedOpenClGpu();
  State& state = GetState();
  const std::lock_guard<std::mutex> lock(state.mutex);
  if (!gpu.has_value() || state.recordable_queues.count(queue) == 0) {
    Fail(error, CL_INVALID_COMMAND_QUEUE);
    return nullptr;
  }
  if (state.recording.count(queue) != 0) {
    Fail(error, CL_INVALID_OPERATION);
    return nullptr;
  }
  auto* recording = new _cl_recording_qcom;
  recording->queue = queue;
  // Copied now, so the limit stays the same for the whole recording even if the presented GPU
  // changes.
  recording->limit = gpu->max_dispatches_per_recording;
  state.recording[queue] = recording;
  // Despite its name, Fail just stores a code if the caller gave somewhere to put it, here
  // success.
  Fail(error, CL_SUCCESS);
  return recording;
}

cl_int clEndRecordingQCOM(_cl_recording_qcom* recording) {
  if (recording == nullptr) return CL_INVALID_VALUE;
  State& state = GetState();
  const std::lock_guard<std::mutex> lock(state.mutex);
  const auto active = state.recording.find(recording->queue);
  // Catches a second end of the same recording, also when the queue has meanwhile opened another
  // one.
  if (active == state.recording.end() || active->second != recording) return CL_INVALID_OPERATION;
  // Comes before the injected failure, so the queue leaves recording mode either way. After a
  // failure ended stays false, and a replay of this recording is refused.
  state.recording.erase(active);
  if (stand_in::control::CallFails(__func__)) return CL_OUT_OF_RESOURCES;
  recording->ended = true;
  return CL_SUCCESS;
}

cl_int clReleaseRecordingQCOM(_cl_recording_qcom* recording) {
  if (recording == nullptr) return CL_INVALID_VALUE;
  stand_in::control::NoteCall(__func__);
  {
    State& state = GetState();
    const std::lock_guard<std::mutex> lock(state.mutex);
    const auto active = state.recording.find(recording->queue);
    // A recording released without an end is still listed under its queue; leaving it there would
    // let the next dispatch write to freed memory.
    if (active != state.recording.end() && active->second == recording) {
      state.recording.erase(active);
    }
  }
  for (const Dispatch& dispatch : recording->dispatches) {
    // Balances the clRetainKernel made for each stored dispatch.
    STAND_IN_SYSTEM(clReleaseKernel)(dispatch.kernel);
  }
  delete recording;
  return CL_SUCCESS;
}

// Replays with the recorded arguments. Updates of arguments, offsets or sizes are not offered.
cl_int clEnqueueRecordingQCOM(cl_command_queue queue, _cl_recording_qcom* recording,
                              size_t argument_count, const void*, size_t offset_count, const void*,
                              size_t global_count, const void*, size_t local_count, const void*,
                              cl_uint wait_count, const cl_event* wait_list, cl_event* event) {
  if (recording == nullptr || !recording->ended) return CL_INVALID_OPERATION;
  // The detail is the number of dispatches replayed.
  if (stand_in::control::CallFails(__func__, absl::StrCat(recording->dispatches.size()))) {
    return CL_OUT_OF_RESOURCES;
  }
  if (argument_count != 0 || offset_count != 0 || global_count != 0 || local_count != 0) {
    return CL_INVALID_VALUE;
  }
  // The dispatches below get no wait list, so the wait happens here, on the calling thread, before
  // the first of them.
  if (wait_count != 0) {
    const cl_int waited = STAND_IN_SYSTEM(clWaitForEvents)(wait_count, wait_list);
    if (waited != CL_SUCCESS) return waited;
  }
  for (const Dispatch& dispatch : recording->dispatches) {
    // Arguments are set right before each dispatch because OpenCL takes their values at the time
    // of the enqueue. A kernel recorded twice, with buffer A and then B, thus runs once with each.
    for (const auto& [index, argument] : dispatch.arguments) {
      const cl_int set =
          STAND_IN_SYSTEM(clSetKernelArg)(dispatch.kernel, index, argument.size,
                                          argument.value.empty() ? nullptr : argument.value.data());
      if (set != CL_SUCCESS) return set;
    }
    // Gets the recorded arguments, so the checks for constant loads look at the buffers that this
    // dispatch uses and not at those last set on the kernel.
    const cl_int run = stand_in::opencl::Enqueue(
        queue, dispatch.kernel, dispatch.dimensions, OrNull(dispatch.offset),
        OrNull(dispatch.global), OrNull(dispatch.local), 0, nullptr, nullptr, dispatch.arguments);
    // Stops at the first failure; the dispatches before it have already been enqueued.
    if (run != CL_SUCCESS) return run;
  }
  // A marker with an empty wait list completes after the commands enqueued before it, so one event
  // covers the whole replay.
  if (event != nullptr)
    return STAND_IN_SYSTEM(clEnqueueMarkerWithWaitList)(queue, 0, nullptr, event);
  return CL_SUCCESS;
}

}  // extern "C"
