/*
 * Translates a priority name into its number by scanning a fixed table, comparing whole names with
 * case and spaces significant.
 */
#include "util/priority.h"

namespace util {

bool String2Priority(absl::string_view name, int32_t* priority) {
  static constexpr struct {
    int32_t priority;
    absl::string_view name;
  } kPriorities[] = {{10, "besteffort"}, {50, "expedited"}, {100, "assured"}};
  for (const auto& entry : kPriorities) {
    if (entry.name == name) {
      *priority = entry.priority;
      return true;
    }
  }
  return false;
}

}  // namespace util
