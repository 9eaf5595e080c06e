// Inference requests: which buffers feed and receive a graph, and with what power state and
// priority.
#include <unistd.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "stand_ins/tarpon/runtime/event_loop.h"
#include "stand_ins/tarpon/runtime/kel.h"
#include "stand_ins/tarpon/runtime/request.h"

using stand_in::tarpon::Failure;
using stand_in::tarpon::Ok;

// The graph's own lists decide what is needed: with two graph inputs and a request that holds only
// input 0, the answer is "The request has no buffer for input 1." Checking stops at the first
// refusal, inputs before outputs, and the submitted mark comes last, so a refused request can be
// completed and submitted again.
std::optional<TarponApi2_Status> stand_in::tarpon::Admit(TarponApi2_Request* request) {
  const auto check = [](TarponApi2_Buffer* buffer, const TarponApi2_TensorInfo& info, bool sized,
                        int index, const char* kind) -> std::optional<TarponApi2_Status> {
    const std::string which = std::string(kind) + " " + std::to_string(index);
    if (buffer == nullptr) return Failure(9, "The request has no buffer for " + which + ".");
    // Address 0 means unmapped. A new slice starts that way even when its parent is mapped, so it
    // has to be mapped in its own right.
    if (buffer->device_address == 0)
      return Failure(9, "The buffer for " + which + " is not mapped to the device.");
    if (sized && buffer->size < info.size)
      return Failure(3, "The buffer for " + which + " is too small.");
    return std::nullopt;
  };
  for (size_t i = 0; i < request->graph->inputs_.size(); ++i) {
    const auto given = request->inputs.find(static_cast<int>(i));
    TarponApi2_Buffer* buffer = given != request->inputs.end() ? given->second.buffer : nullptr;
    // info.size binds only an input that goes by the graph's own shape. With dims from AddInput2
    // the bytes needed may differ from it, so the size test is left out.
    const bool sized = given == request->inputs.end() || given->second.shape.empty();
    if (auto refusal = check(buffer, request->graph->inputs_[i], sized, i, "input"))
      return *refusal;
  }
  for (size_t i = 0; i < request->graph->outputs_.size(); ++i) {
    const auto given = request->outputs.find(static_cast<int>(i));
    TarponApi2_Buffer* buffer = given != request->outputs.end() ? given->second : nullptr;
    // The size of an output buffer is not compared here; the worker hands it to the graph's Run
    // with the binding.
    if (auto refusal = check(buffer, request->graph->outputs_[i], false, i, "output"))
      return *refusal;
  }
  {
    // Test and set share one lock, so of two threads that submit the same request one gets through
    // and the other is refused. Wait and Free read the flag under this lock too.
    const std::lock_guard lock(request->mutex);
    if (request->submitted) return Failure(9, "The request was submitted already.");
    request->submitted = true;
  }
  return std::nullopt;
}

// Notifying with the lock still held keeps the request alive through this call: a Free that is
// woken here cannot go on to its delete until the lock is released on return.
void stand_in::tarpon::Complete(TarponApi2_Request* request, int code, const std::string& message) {
  const std::lock_guard lock(request->mutex);
  // The fence marks the request's end: it signals before anyone can learn the outcome, so that a
  // request that a wait has seen run never holds an unsignalled fence.
  if (request->completion_fd >= 0) {
    SignalFenceFd(request->completion_fd);
    // The exchange leaves -1 behind, so the request's destructor does not close the same number
    // again, which by then could belong to another file.
    close(std::exchange(request->completion_fd, -1));
  }
  request->outcome.emplace(code, message);
  request->done.notify_all();
}

extern "C" {

// The request stores the bare graph pointer, so the graph has to stay until the request has run.
TarponApi2_Status TarponApi2_VirtualDevice_CreateInferenceRequest(TarponApi2_VirtualDevice*,
                                                                  TarponApi2_Graph* graph,
                                                                  TarponApi2_Request** request) {
  STAND_IN_ENTER();
  if (graph == nullptr) return Failure(3, "No graph.");
  *request = new TarponApi2_Request;
  (*request)->graph = graph;
  return Ok();
}

// A request may go only once it has run: the worker still writes to it until then.
void TarponApi2_Request_Free(TarponApi2_Request* request) {
  STAND_IN_RECORD();
  {
    // A request that was never submitted passes at once; one that is queued or running holds the
    // caller here. The inner scope gives the lock back before the delete destroys the mutex.
    std::unique_lock lock(request->mutex);
    request->done.wait(lock,
                       [request] { return !request->submitted || request->outcome.has_value(); });
  }
  delete request;
}

TarponApi2_Status TarponApi2_VirtualDevice_Submit(TarponApi2_VirtualDevice* device,
                                                  TarponApi2_Request* request) {
  STAND_IN_ENTER();
  // A wake-lock request has no graph, and Admit reads the graph's inputs, so it has to branch off
  // first.
  if (request->wake_lock != nullptr) return stand_in::tarpon::SubmitWakeLockRequest(request);
  if (const std::optional<TarponApi2_Status> refusal = stand_in::tarpon::Admit(request))
    return *refusal;
  // The queue holds a bare pointer: the request and the buffers it names must stay alive until the
  // run has ended.
  device->worker.Submit(request);
  return Ok();
}

TarponApi2_Status TarponApi2_Request_Wait(TarponApi2_Request* request) {
  STAND_IN_ENTER();
  std::unique_lock lock(request->mutex);
  // A request that was never queued gets no outcome, so waiting for one would block for good.
  if (!request->submitted) return Failure(9, "The request was never submitted.");
  request->done.wait(lock, [request] { return request->outcome.has_value(); });
  // Code 0 is absl's OK. The outcome is left in place, so a second Wait returns the same answer at
  // once.
  return request->outcome->first == 0 ? Ok()
                                      : Failure(request->outcome->first, request->outcome->second);
}

TarponApi2_Status TarponApi2_InferenceRequest_AddInput(TarponApi2_Request* request, int32_t index,
                                                       TarponApi2_Buffer* buffer) {
  STAND_IN_ENTER();
  // The worker and GetOutputShapeMutable use the stored keys as indexes into vectors of this
  // length, so an index out of range must not enter the map.
  if (index < 0 || static_cast<size_t>(index) >= request->graph->inputs_.size()) {
    return Failure(3, "The graph has no input " + std::to_string(index) + ".");
  }
  // A second call for the same index replaces the buffer and drops dims given earlier.
  request->inputs[index] = {buffer, {}};
  return Ok();
}

TarponApi2_Status TarponApi2_InferenceRequest_AddInput2(TarponApi2_Request* request, int32_t index,
                                                        const int32_t* dims, int32_t count,
                                                        TarponApi2_Buffer* buffer) {
  STAND_IN_ENTER();
  if (index < 0 || static_cast<size_t>(index) >= request->graph->inputs_.size()) {
    return Failure(3, "The graph has no input " + std::to_string(index) + ".");
  }
  // The dims are copied, so the caller's array may go after the call. A count of 0 gives an empty
  // shape, which means the graph's own, as with AddInput.
  request->inputs[index] = {buffer, std::vector<int>(dims, dims + count)};
  return Ok();
}

TarponApi2_Status TarponApi2_InferenceRequest_AddOutput(TarponApi2_Request* request, int32_t index,
                                                        TarponApi2_Buffer* buffer) {
  STAND_IN_ENTER();
  if (index < 0 || static_cast<size_t>(index) >= request->graph->outputs_.size()) {
    return Failure(3, "The graph has no output " + std::to_string(index) + ".");
  }
  request->outputs[index] = buffer;
  return Ok();
}

TarponApi2_Status TarponApi2_InferenceRequest_GetOutputShapeMutable(TarponApi2_Request* request,
                                                                    int32_t index, int32_t** dims,
                                                                    int32_t* count) {
  STAND_IN_ENTER();
  if (index < 0 || static_cast<size_t>(index) >= request->graph->outputs_.size()) {
    return Failure(3, "The graph has no output " + std::to_string(index) + ".");
  }
  // One entry for each graph input, empty where no dims were given. With two inputs and dims {1,
  // 8} for input 1 alone, this becomes {{}, {1, 8}}.
  std::vector<std::vector<int>> shapes(request->graph->inputs_.size());
  for (const auto& [input, given] : request->inputs) shapes[input] = given.shape;
  const absl::StatusOr<std::vector<int>> shape = request->graph->OutputShape(shapes, index);
  if (!shape.ok()) return Failure(3, std::string(shape.status().message()));
  *count = static_cast<int32_t>(shape->size());
  *dims = new int32_t[shape->size() + 1];
  // The array now belongs to the caller, who returns it through FreeOutputShape, whose delete[]
  // matches the new[] above.
  std::copy(shape->begin(), shape->end(), *dims);
  return Ok();
}

void TarponApi2_InferenceRequest_FreeOutputShape(int32_t* dims) {
  STAND_IN_RECORD();
  delete[] dims;
}

TarponApi2_Status TarponApi2_InferenceRequest_SetPowerState(TarponApi2_Request* request,
                                                            int32_t state) {
  STAND_IN_ENTER();
  request->power_state = state;
  return Ok();
}

TarponApi2_Status TarponApi2_InferenceRequest_SetMemoryPowerState(TarponApi2_Request* request,
                                                                  int32_t state) {
  STAND_IN_ENTER();
  request->memory_power_state = state;
  return Ok();
}

TarponApi2_Status TarponApi2_InferenceRequest_SetPriority(TarponApi2_Request* request,
                                                          int32_t priority) {
  STAND_IN_ENTER();
  request->priority = priority;
  return Ok();
}

}  // extern "C"
