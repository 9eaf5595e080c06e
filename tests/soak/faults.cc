#include "tests/soak/faults.h"

#include <utility>

#include "stand_ins/tarpon/runtime/control.h"

namespace soak {
namespace {

// Canonical codes that a runtime reports: internal, unavailable.
constexpr int kCodes[] = {13, 14};

// The DSP runtime's calls on the road that its stand-in can make fail, in a frame and in creating
// or destroying a runner. Not the releases of objects, which a runtime that refuses them keeps
// whatever its caller does.
const char* const kDspFrameCalls[] = {
    "HyxCapi_AcquireWakelock",
    "HyxCapi_BufferOptions_SetAccessType",
    "HyxCapi_Buffer_Flush",
    "HyxCapi_CreateBufferOptions",
    "HyxCapi_CreateRequest",
    "HyxCapi_ExecutionSpec_SetDevicePowerState",
    "HyxCapi_ImportBufferFromFd",
    "HyxCapi_ReleaseWakelock",
    "HyxCapi_Request_AppendBuffer",
    "HyxCapi_Request_SetFunction",
    "HyxCapi_RunSync",
};
const char* const kDspRunnerCalls[] = {
    "HyxCapi_Buffer_Map",
    "HyxCapi_ConnectKel",
    "HyxCapi_CreateDeviceSpec",
    "HyxCapi_CreateExecutionSpec",
    "HyxCapi_CreateRuntime",
    "HyxCapi_CreateSharedVirtualDevice",
    "HyxCapi_CreateWakelockDescriptor",
    "HyxCapi_DeviceSpec_SetCoreCount",
    "HyxCapi_DisconnectKel",
    "HyxCapi_ExecutionSpec_SetCoreId",
    "HyxCapi_GetFunction",
    "HyxCapi_ImportBufferFromHostAddress",
    "HyxCapi_OpenNamedLibraryFromBuffer",
    "HyxCapi_Wakelock_SetDevicePowerState",
};

template <size_t kSize>
const char* Pick(const char* const (&calls)[kSize], std::mt19937_64& random) {
  return calls[random() % kSize];
}

}  // namespace

int FaultCounts::total_met() const {
  int total = 0;
  for (const auto& [function, count] : met) total += count;
  return total;
}

Faults::Faults(std::vector<std::string> entry_points, uint64_t seed)
    : entry_points_(std::move(entry_points)), random_(seed) {}

void Faults::InjectIntoDsp() {
  const std::lock_guard lock(mutex_);
  CountDspOrder();
  if (dsp_order_waiting_) return;
  // Mostly in frames, whose calls come soon; a runner's calls wait for one to be created or
  // destroyed.
  const char* const call =
      random_() % 4 != 0 ? Pick(kDspFrameCalls, random_) : Pick(kDspRunnerCalls, random_);
  dsp_calls_.FailNext(call, std::uniform_int_distribution<int>(0, 3)(random_));
  dsp_order_waiting_ = true;
  ++counts_.dsp.ordered;
}

void Faults::InjectIntoAccelerator() {
  if (entry_points_.empty()) return;
  const std::lock_guard lock(mutex_);
  WithdrawAcceleratorOrder();
  accelerator_order_ =
      entry_points_[std::uniform_int_distribution<size_t>(0, entry_points_.size() - 1)(random_)];
  stand_in::control::FailNextRuntimeCall(accelerator_order_, kCodes[random_() % 2]);
  ++counts_.accelerator.ordered;
}

void Faults::ForgetCalls() {
  const std::lock_guard lock(mutex_);
  dsp_calls_.Clear();
}

AllFaults Faults::Settle() {
  const std::lock_guard lock(mutex_);
  CountDspOrder();
  if (dsp_order_waiting_) {
    // Replaced by an order for no function at all, as one that nothing met would stay armed.
    dsp_calls_.FailNext("(withdrawn)");
    dsp_order_waiting_ = false;
  }
  WithdrawAcceleratorOrder();
  return counts_;
}

void Faults::CountDspOrder() {
  if (!dsp_order_waiting_) return;
  const std::string failed = dsp_calls_.Failed();
  if (failed.empty()) return;
  dsp_order_waiting_ = false;
  ++counts_.dsp.met[failed];
}

void Faults::WithdrawAcceleratorOrder() {
  if (accelerator_order_.empty()) return;
  if (stand_in::control::ClearRuntimeFailures() == 0) ++counts_.accelerator.met[accelerator_order_];
  accelerator_order_.clear();
}

}  // namespace soak
