// The host's allocator extension, when the host process has one. Without it each call does
// nothing and reports that.
#pragma once

#include <cstddef>

#include "absl/strings/string_view.h"

namespace base {

// False, leaving `value` alone, when the allocator has no such property.
bool MallocExtensionGetNumericProperty(absl::string_view name, size_t* value);
// Whether the host's allocator has background work to run: it offers the entry point for it.
bool MallocExtensionNeedsProcessBackgroundActions();
// Runs for as long as the allocator works in the background; returns at once without one.
void MallocExtensionProcessBackgroundActions();
void MallocExtensionMarkThreadIdle();
void MallocExtensionMarkThreadBusy();

}  // namespace base
