// The process's default scheduling domain, made on first use, for fibers when the scheduling
// domain is switched on.
#pragma once

#include <string>

#include "base/scheduling/domain.h"

namespace thread {

struct DomainOptions {
  std::string prefix;    // Empty: "default".
  int concurrency = -1;  // Negative: the process setting, else the CPUs and a tenth.
};

base::scheduling::Domain* DefaultDomain();
base::scheduling::Domain* ChooseDefaultDomain(const DomainOptions& options);

namespace internal {

int DefaultConcurrency(int options_value, int setting, int cpus);
// Raises the soft limit on threads towards 131,072 unless it equals the hard limit.
void RaiseThreadLimit();

}  // namespace internal
}  // namespace thread
