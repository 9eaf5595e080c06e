/*
 * Forwards allocator calls to entry points that the host process may or may not define. They are
 * declared weak, so the library links and loads without them and their addresses are then null.
 * Each wrapper therefore tests the address first, as calling a null one would crash.
 */
#include "base/malloc_extension.h"

#include "absl/base/attributes.h"

extern "C" {
ABSL_ATTRIBUTE_WEAK bool MallocExtension_Internal_GetNumericProperty(const char* name,
                                                                     size_t name_size,
                                                                     size_t* value);
ABSL_ATTRIBUTE_WEAK void MallocExtension_Internal_ProcessBackgroundActions();
ABSL_ATTRIBUTE_WEAK void MallocExtension_Internal_MarkThreadIdle();
ABSL_ATTRIBUTE_WEAK void MallocExtension_Internal_MarkThreadBusy();
}

namespace base {

// The name travels as pointer and length, so it need not be null-terminated.
bool MallocExtensionGetNumericProperty(absl::string_view name, size_t* value) {
  return &MallocExtension_Internal_GetNumericProperty != nullptr &&
         MallocExtension_Internal_GetNumericProperty(name.data(), name.size(), value);
}

// Looks at the address only and runs nothing, so a caller can ask before it commits a thread to
// the work.
bool MallocExtensionNeedsProcessBackgroundActions() {
  return &MallocExtension_Internal_ProcessBackgroundActions != nullptr;
}

void MallocExtensionProcessBackgroundActions() {
  if (&MallocExtension_Internal_ProcessBackgroundActions != nullptr) {
    MallocExtension_Internal_ProcessBackgroundActions();
  }
}

void MallocExtensionMarkThreadIdle() {
  if (&MallocExtension_Internal_MarkThreadIdle != nullptr)
    MallocExtension_Internal_MarkThreadIdle();
}

void MallocExtensionMarkThreadBusy() {
  if (&MallocExtension_Internal_MarkThreadBusy != nullptr)
    MallocExtension_Internal_MarkThreadBusy();
}

}  // namespace base
