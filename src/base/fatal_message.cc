// Keeps the text of a fatal log message where a crash handler and a debugger can find it.
#include "base/fatal_message.h"

#include <algorithm>
#include <cstring>

#include "absl/log/log_entry.h"
#include "base/process_info.h"

namespace {

char fatal_message[512];

}  // namespace

namespace base::internal {

const char* LastFatalMessage() { return fatal_message; }

}  // namespace base::internal

extern "C" void ABSL_INTERNAL_C_SYMBOL(AbslInternalOnFatalLogMessage)(const absl::LogEntry& entry) {
  base::internal::SetProcessIsExiting();
  absl::string_view text = entry.text_message_with_prefix_and_newline();
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  size_t length = std::min<size_t>(text.size(), 510);
  std::memcpy(fatal_message, text.data(), length);
  if (length == 0 || fatal_message[length - 1] != '\n') fatal_message[length++] = '\n';
  fatal_message[length] = '\0';
}
