// Statuses that remember where they were made and which functions returned them.
//
// The trace travels in a payload of a plain absl::Status. It therefore takes part in ==: compare
// codes and messages instead.
#pragma once

#include <string>

#include "absl/flags/declare.h"
#include "absl/functional/function_ref.h"
#include "absl/status/status.h"
#include "absl/strings/cord.h"
#include "absl/strings/string_view.h"
#include "util/source_location.h"

// Makes every new failure capture its stack.
ABSL_DECLARE_FLAG(bool, status_stack_traces);

namespace util {

// A status whose trace begins at `location`.
absl::Status MakeStatus(absl::StatusCode code, absl::string_view message,
                        SourceLocation location = SourceLocation::Current());

#define VORA_DEFINE_ERROR_FACTORY(Code)                                                  \
  inline absl::Status Code##Error(absl::string_view message,                             \
                                  SourceLocation location = SourceLocation::Current()) { \
    return MakeStatus(absl::StatusCode::k##Code, message, location);                     \
  }
VORA_DEFINE_ERROR_FACTORY(Aborted)
VORA_DEFINE_ERROR_FACTORY(AlreadyExists)
VORA_DEFINE_ERROR_FACTORY(Cancelled)
VORA_DEFINE_ERROR_FACTORY(DataLoss)
VORA_DEFINE_ERROR_FACTORY(DeadlineExceeded)
VORA_DEFINE_ERROR_FACTORY(FailedPrecondition)
VORA_DEFINE_ERROR_FACTORY(Internal)
VORA_DEFINE_ERROR_FACTORY(InvalidArgument)
VORA_DEFINE_ERROR_FACTORY(NotFound)
VORA_DEFINE_ERROR_FACTORY(OutOfRange)
VORA_DEFINE_ERROR_FACTORY(PermissionDenied)
VORA_DEFINE_ERROR_FACTORY(ResourceExhausted)
VORA_DEFINE_ERROR_FACTORY(Unauthenticated)
VORA_DEFINE_ERROR_FACTORY(Unavailable)
VORA_DEFINE_ERROR_FACTORY(Unimplemented)
VORA_DEFINE_ERROR_FACTORY(Unknown)
#undef VORA_DEFINE_ERROR_FACTORY

// The canonical code of `error_number`, with `message`, ": " and the system's text for it.
absl::Status ErrnoToStatus(int error_number, absl::string_view message,
                           SourceLocation location = SourceLocation::Current());

// Appends `location` to the trace. OK, and a bare code without message or payload, keep none.
absl::Status AddSourceLocation(absl::Status status,
                               SourceLocation location = SourceLocation::Current());

// The code, the message and the payloads, then the trace, one location to a line. Streaming a
// status shows the same, but with the trace among the payloads.
std::string StatusToString(const absl::Status& status);

// Visits the payloads other than the traces of locations and of the stack.
void ForEachPayload(const absl::Status& status,
                    absl::FunctionRef<void(absl::string_view type_url, const absl::Cord&)> visit);

namespace status_internal {

inline constexpr absl::string_view kTraceUrl = "type.orvane.example/util.SourceLocationTrace";
inline constexpr absl::string_view kStackTraceUrl = "AbslStatusStackTracePayload";

// The text form of the payload kTraceUrl.
std::string PrintTrace(const absl::Cord& trace);

}  // namespace status_internal
}  // namespace util
