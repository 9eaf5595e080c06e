// The fatal-message hook, called by Abseil inside a library linked like the product.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "absl/log/log.h"
#include "base/fatal_message.h"
#include "base/process_info.h"

extern "C" {

// Logs `text` fatally; on abort prints what the hook kept, between angle brackets.
[[noreturn]] void probe_log_fatal(const char* text) {
  std::signal(SIGABRT, [](int) {
    std::fprintf(stderr, "<kept:%s><exiting:%d>", base::internal::LastFatalMessage(),
                 base::internal::ProcessIsExiting());
    std::_Exit(1);
  });
  LOG(FATAL) << text;
}

}  // extern "C"
