// Android trace sections, the only way this library opens them. The platform's trace functions
// are optional: without them every call here does nothing.
//
// Sections nest per thread: close each on the thread that opened it, innermost first.
#pragma once

namespace vora {

// `name` is copied by the platform; it need not outlive the call.
void BeginTraceSection(const char* name);
void EndTraceSection();

// A section that lasts for the scope.
class ScopedTraceSection {
 public:
  explicit ScopedTraceSection(const char* name) { BeginTraceSection(name); }
  ~ScopedTraceSection() { EndTraceSection(); }
  ScopedTraceSection(const ScopedTraceSection&) = delete;
  ScopedTraceSection& operator=(const ScopedTraceSection&) = delete;
};

}  // namespace vora
