// End markers written straight to the kernel's trace-marker file, in its text format. Without a
// marker file (it is opened once, on first use) markers are dropped. Thread-safe: each marker is
// one write.
#pragma once

#include <cstddef>
#include <cstdint>

#include "absl/strings/string_view.h"

namespace vora {

inline constexpr size_t kTraceMarkerSize = 1024;

void WriteTraceMarker(const char* begin, const char* end);

// Ends a section: "E|pid|name".
void TraceEnd(absl::string_view name);
// Ends an asynchronous section: "F|pid|name|cookie".
void TraceAsyncEnd(absl::string_view name, int32_t cookie);

// The markers that the two above write, into `buffer`; the results are their lengths. Names are
// cut so that a marker fits.
size_t FormatTraceEnd(absl::string_view name, char (&buffer)[kTraceMarkerSize]);
size_t FormatTraceAsyncEnd(absl::string_view name, int32_t cookie,
                           char (&buffer)[kTraceMarkerSize]);

}  // namespace vora
