#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "stand_ins/tarpon/runtime/graph.h"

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
  // A wake-lock request names its wake lock instead of a graph.
  TarponApi2_WakeLock* wake_lock = nullptr;
  bool acquires = false;

  // Set by the worker when the request has run.
  std::mutex mutex;
  std::condition_variable done;
  bool submitted = false;
  // The canonical code and the message of the run, once it has run.
  std::optional<std::pair<int, std::string>> outcome;
};
