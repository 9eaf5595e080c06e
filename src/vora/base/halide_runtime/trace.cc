// Pipeline runs become trace sections: every generated pipeline emits a begin and an end event
// named after its entry point. Defining the runtime's weak `halide_trace` replaces its default,
// which would print each event.
#include <android/log.h>

#include "HalideRuntime.h"
#include "vora/base/trace_section.h"

extern "C" int32_t halide_trace(void* /*user_context*/, const halide_trace_event_t* event) {
  switch (event->event) {
    case halide_trace_begin_pipeline:
      vora::BeginTraceSection(event->func);
      break;
    case halide_trace_end_pipeline:
      vora::EndTraceSection();
      break;
    default:
      __android_log_print(ANDROID_LOG_WARN, "libvora",
                          "[%s:%u]: %s%sUnexpected halide_trace event %d", "trace.cc", 42u,
                          "halide_trace", ": ", static_cast<int>(event->event));
      break;
  }
  return 0;
}
