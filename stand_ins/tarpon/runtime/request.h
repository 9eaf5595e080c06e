#pragma once

#include <unistd.h>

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
  ~TarponApi2_Request() {
    for (const int fd : dependencies) close(fd);
    if (completion_fd >= 0) close(completion_fd);
  }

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
  // Fences that must signal before the request runs, and the one that it signals when it has run,
  // failed or not. The request owns these descriptors until it is handed on.
  std::vector<int> dependencies;
  int completion_fd = -1;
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

namespace stand_in::tarpon {
// Refuses a request whose buffers are missing, unmapped or too small, or that went already;
// otherwise marks it submitted.
std::optional<TarponApi2_Status> Admit(TarponApi2_Request* request);
// Signals the request's fence, then records how it ended and wakes its waiters, in one step under
// the request's lock. The request may be gone on return.
void Complete(TarponApi2_Request* request, int code, const std::string& message);
}  // namespace stand_in::tarpon
