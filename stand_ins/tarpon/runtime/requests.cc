// Inference requests: which buffers feed and receive a graph, and with what power state and
// priority.
#include <cstring>
#include <map>
#include <vector>

#include "stand_ins/tarpon/runtime/graph.h"

using stand_in::tarpon::Failure;
using stand_in::tarpon::Ok;

namespace stand_in::tarpon {
inline constexpr char kRequest[] = "request";
}  // namespace stand_in::tarpon

struct TarponApi2_Request : stand_in::tarpon::Counted<stand_in::tarpon::kRequest> {
  struct Input {
    TarponApi2_Buffer* buffer = nullptr;
    std::vector<int> shape;  // Empty: the graph's own.
  };
  TarponApi2_Graph* graph = nullptr;
  std::map<int, Input> inputs;
  std::map<int, TarponApi2_Buffer*> outputs;
  int32_t power_state = 0;
  int32_t memory_power_state = 0;
  int32_t priority = 255;
};

extern "C" {

TarponApi2_Status TarponApi2_VirtualDevice_CreateInferenceRequest(TarponApi2_VirtualDevice*,
                                                                  TarponApi2_Graph* graph,
                                                                  TarponApi2_Request** request) {
  STAND_IN_ENTER();
  if (graph == nullptr) return Failure(3, "No graph.");
  *request = new TarponApi2_Request;
  (*request)->graph = graph;
  return Ok();
}

void TarponApi2_Request_Free(TarponApi2_Request* request) {
  STAND_IN_RECORD();
  delete request;
}

TarponApi2_Status TarponApi2_InferenceRequest_AddInput(TarponApi2_Request* request, int32_t index,
                                                       TarponApi2_Buffer* buffer) {
  STAND_IN_ENTER();
  if (index < 0 || static_cast<size_t>(index) >= request->graph->inputs_.size()) {
    return Failure(3, "The graph has no input " + std::to_string(index) + ".");
  }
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
  std::vector<std::vector<int>> shapes(request->graph->inputs_.size());
  for (const auto& [input, given] : request->inputs) shapes[input] = given.shape;
  const absl::StatusOr<std::vector<int>> shape = request->graph->OutputShape(shapes, index);
  if (!shape.ok()) return Failure(3, std::string(shape.status().message()));
  *count = static_cast<int32_t>(shape->size());
  *dims = new int32_t[shape->size() + 1];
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
