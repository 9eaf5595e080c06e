// Conversions of Abseil's cycle clock, which here counts nanoseconds.
#pragma once

#include <cstdint>

class CycleTimer {
 public:
  // Calibrates once; later calls return at once.
  static void Init();

  static int64_t Now();
  static double CyclesPerSecond();
  static double SecondsPerCycle();
  static int32_t CyclesPerMillisecond();
  static double MillisecondsPerCycle();
  static int32_t CyclesPerMicrosecond();
  static double MicrosecondsPerCycle();

  // 1 / x, raised until x of it make at least one whole unit. Fatal for x < 1.
  static double SafeInverse(int32_t x);
};
