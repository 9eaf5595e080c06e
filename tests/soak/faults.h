// Runtime failures injected into the stand-ins of the closed runtimes while frames run: one of the
// next calls of a DSP runtime function, or the next call of one accelerator runtime entry point. It
// keeps count of the failures that some call has met. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "stand_ins/monitor/monitor.h"

namespace soak {

struct FaultCounts {
  int ordered = 0;                 // Orders given to the stand-in.
  std::map<std::string, int> met;  // Orders that made a call fail, by the function called.
  int total_met() const;
};

struct AllFaults {
  FaultCounts dsp, accelerator;
  int met() const { return dsp.total_met() + accelerator.total_met(); }
};

class Faults {
 public:
  // `entry_points` are the accelerator runtime's entry points that may be made to fail.
  Faults(std::vector<std::string> entry_points, uint64_t seed);

  // Gives the DSP runtime an order, unless one is still waiting for its call.
  void InjectIntoDsp();
  // Gives the accelerator runtime an order, withdrawing one that no call has met.
  void InjectIntoAccelerator();
  // Forgets the calls recorded so far, which would otherwise pile up.
  void ForgetCalls();

  // Withdraws what is still waiting and returns the counts so far; call when no frame runs.
  AllFaults Settle();

 private:
  void CountDspOrder();
  void WithdrawAcceleratorOrder();

  std::mutex mutex_;
  stand_in::control::CallLog dsp_calls_;
  const std::vector<std::string> entry_points_;
  std::mt19937_64 random_;
  bool dsp_order_waiting_ = false;
  std::string accelerator_order_;  // The entry point of the last order, until it is counted.
  AllFaults counts_;
};

}  // namespace soak
