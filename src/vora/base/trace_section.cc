#include "vora/base/trace_section.h"

#include <android/trace.h>

// Weak, so that the library loads on a platform that lacks them; tested at every call.
extern "C" {
void ATrace_beginSection(const char* name) __attribute__((weak));
void ATrace_endSection() __attribute__((weak));
}

namespace vora {

void BeginTraceSection(const char* name) {
  if (ATrace_beginSection != nullptr) ATrace_beginSection(name);
}

void EndTraceSection() {
  if (ATrace_endSection != nullptr) ATrace_endSection();
}

}  // namespace vora
