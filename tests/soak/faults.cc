#include "tests/soak/faults.h"

#include <utility>

#include "stand_ins/tarpon/runtime/control.h"

namespace soak {
namespace {

// Canonical codes that a runtime reports: internal, unavailable.
constexpr int kCodes[] = {13, 14};

}  // namespace

int FaultCounts::total_met() const {
  int total = 0;
  for (const auto& [function, count] : met) total += count;
  return total;
}

int AllFaults::refused_releases() const {
  int refused = 0;
  for (const auto& [function, count] : dsp.met) {
    // Giving a wakelock back releases no object.
    const bool releases = function.rfind("HyxCapi_Release", 0) == 0;
    if (releases && function != "HyxCapi_ReleaseWakelock") refused += count;
  }
  return refused;
}

Faults::Faults(std::vector<std::string> entry_points, uint64_t seed)
    : entry_points_(std::move(entry_points)), random_(seed) {}

void Faults::InjectIntoDsp() {
  const std::lock_guard lock(mutex_);
  CountDspOrder();
  if (dsp_order_waiting_) return;
  // Any fallible call among the next few: in creating a runner, in a frame or in destroying one.
  dsp_calls_.FailNext("", std::uniform_int_distribution<int>(0, 24)(random_));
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
