// Event managers: each watches descriptors on a thread of its own.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "stand_ins/tarpon/runtime/control.h"
#include "stand_ins/tarpon/runtime/objects.h"
#include "stand_ins/tarpon/runtime/watches.h"

namespace {
std::atomic<int> delay_ms{0};
std::atomic<int> handed_over{0};
}  // namespace

void stand_in::control::SetEventManagerDelay(int milliseconds) { delay_ms = milliseconds; }

int stand_in::control::EventManagerDescriptorsHandedOver() { return handed_over.load(); }

using stand_in::tarpon::EventLoop;
using stand_in::tarpon::Failure;
using stand_in::tarpon::kDescriptorSignalled;
using stand_in::tarpon::kWatchEnded;
using stand_in::tarpon::kWatchUntilSignalled;
using stand_in::tarpon::Ok;

extern "C" {

// The callback hears of `fd` twice when it signals (signalled, then unwatched) and once when the
// watch ends first, by a cancel or when the manager goes. The unwatched call hands the descriptor
// over: the manager never closes it.
TarponApi2_Status TarponApi2_EventManager_MonitorFdStateChange(TarponApi2_EventManager* manager,
                                                               int fd, int32_t watch,
                                                               TarponApi2_FdCallback callback,
                                                               void* user_data, uint64_t* id) {
  STAND_IN_ENTER();
  if (watch != kWatchUntilSignalled) return Failure(3, "Unknown watch kind.");
  if (fd < 0 || callback == nullptr)
    return Failure(3, "A watch needs a descriptor and a callback.");
  const auto report = [callback, user_data, fd](int32_t state) {
    if (state == 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms.load()));
      callback(user_data, 0, kDescriptorSignalled, fd);
    }
    ++handed_over;
    callback(user_data, 0, kWatchEnded, fd);
  };
  const uint64_t watched = manager->loop.Watch(fd, report, EventLoop::Closer::kCallback);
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
