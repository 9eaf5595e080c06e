// Event managers: each watches descriptors on a thread of its own.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "stand_ins/tarpon/runtime/control.h"
#include "stand_ins/tarpon/runtime/objects.h"

namespace {
std::atomic<int> delay_ms{0};
}  // namespace

void stand_in::control::SetEventManagerDelay(int milliseconds) { delay_ms = milliseconds; }

using stand_in::tarpon::Failure;
using stand_in::tarpon::Ok;

extern "C" {

// Takes over `fd`: the manager closes it once the callback has run. The callback runs once, with 1
// when the descriptor signalled, or with -ECANCELED when the manager goes first.
TarponApi2_Status TarponApi2_EventManager_MonitorFdStateChange(TarponApi2_EventManager* manager,
                                                               int fd, int32_t watch,
                                                               TarponApi2_FdCallback callback,
                                                               void* user_data, uint64_t* id) {
  STAND_IN_ENTER();
  if (watch != kTarponApi2_WatchSignalled) return Failure(3, "Unknown watch kind.");
  if (fd < 0 || callback == nullptr)
    return Failure(3, "A watch needs a descriptor and a callback.");
  const uint64_t watched = manager->loop.Watch(fd, [callback, user_data, fd](int32_t state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms.load()));
    callback(user_data, fd, state);
  });
  if (id != nullptr) *id = watched;
  return Ok();
}

bool TarponApi2_EventManager_Cancel(TarponApi2_EventManager* manager, uint64_t id) {
  STAND_IN_RECORD();
  return manager->loop.Cancel(id);
}

void TarponApi2_EventManager_GracefulCancel(TarponApi2_EventManager* manager, uint64_t id) {
  STAND_IN_RECORD();
  manager->loop.Cancel(id);
}

}  // extern "C"
