// Facts about the build, fixed when it is made.
#pragma once

#include <cstdint>

class BuildData {
 public:
  // Seconds since the Unix epoch; 0 for a build without a stamp.
  static int64_t Timestamp();
  static bool IsVerifiable();
  static bool IsSlowBuild();
};
