/*
 * Reads the cycle clock's frequency once and serves conversion factors derived from it. The factor
 * accessors go through Calibrated, which calls Init first, so they need no set-up; Now reads the
 * clock without calibrating. The shared `calibration` is written only inside the once-guarded
 * Calibrate.
 */
#include "base/cycle_timer.h"

#include <cmath>

#include "absl/base/internal/cycleclock.h"
#include "absl/log/check.h"
#include "base/once_init.h"

namespace {

struct Calibration {
  double cycles_per_second;
  double seconds_per_cycle;
  int32_t cycles_per_millisecond;
  double milliseconds_per_cycle;
  int32_t cycles_per_microsecond;
  double microseconds_per_cycle;
};

std::atomic<uint32_t> calibrated{0};
Calibration calibration;

void Calibrate() {
  const double cps = absl::base_internal::CycleClock::Frequency();
  CHECK_GT(cps, 0.0);
  calibration.cycles_per_second = cps;
  calibration.seconds_per_cycle = 1.0 / cps;
  // Truncated to whole cycles: 1e9 cycles per second give 1000000 here and 1000 per microsecond.
  // The inverses are taken from these whole counts, and a clock below 1 MHz ends in SafeInverse's
  // check.
  calibration.cycles_per_millisecond = static_cast<int32_t>(cps / 1000);
  calibration.milliseconds_per_cycle = CycleTimer::SafeInverse(calibration.cycles_per_millisecond);
  calibration.cycles_per_microsecond = static_cast<int32_t>(cps / 1000000);
  calibration.microseconds_per_cycle = CycleTimer::SafeInverse(calibration.cycles_per_microsecond);
}

const Calibration& Calibrated() {
  CycleTimer::Init();
  return calibration;
}

}  // namespace

void CycleTimer::Init() {
  OnceInitInternal(&calibrated, Calibrate, nullptr, nullptr,
                   absl::base_internal::SCHEDULE_KERNEL_ONLY);
}

int64_t CycleTimer::Now() { return absl::base_internal::CycleClock::Now(); }
double CycleTimer::CyclesPerSecond() { return Calibrated().cycles_per_second; }
double CycleTimer::SecondsPerCycle() { return Calibrated().seconds_per_cycle; }
int32_t CycleTimer::CyclesPerMillisecond() { return Calibrated().cycles_per_millisecond; }
double CycleTimer::MillisecondsPerCycle() { return Calibrated().milliseconds_per_cycle; }
int32_t CycleTimer::CyclesPerMicrosecond() { return Calibrated().cycles_per_microsecond; }
double CycleTimer::MicrosecondsPerCycle() { return Calibrated().microseconds_per_cycle; }

double CycleTimer::SafeInverse(int32_t x) {
  CHECK_GE(x, 1);
  // The quotient is rounded, so the product may fall just short of 1 and be cut to 0: for x = 49
  // it is 0.9999999999999999, and one step up cures that.
  double inverse = 1.0 / x;
  while (static_cast<int32_t>(inverse * x) < 1) inverse = std::nextafter(inverse, 1.0);
  return inverse;
}
