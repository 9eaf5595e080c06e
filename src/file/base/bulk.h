// The runner behind the bulk operations of FileFactory.
#pragma once

#include <functional>
#include <vector>

#include "absl/status/status.h"

namespace file {

// Calls `op(i)` once for every index of `*statuses` and stores its result there; returns the
// first failure in index order, or OK. `op` may run for several indexes at once and must touch
// only what belongs to its own index. The vector is neither resized nor reallocated.
absl::Status BulkRunN(std::vector<absl::Status>* statuses,
                      const std::function<absl::Status(int)>& op);

}  // namespace file
