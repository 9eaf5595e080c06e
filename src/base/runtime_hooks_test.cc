#include <string>

#include "gmock/gmock.h"

extern "C" [[noreturn]] void probe_log_fatal(const char* text);

namespace {

TEST(FatalMessageHookTest, KeepsTheMessageWithOneLineBreak) {
  EXPECT_DEATH(probe_log_fatal("lens cover stuck"),
               "<kept:F[^\n]*runtime_probe.cc:[0-9]+\\] lens cover stuck\n><exiting:1>");
}

TEST(FatalMessageHookTest, CutsALongMessageTo510Bytes) {
  const std::string text(600, 'x');
  // The prefix takes some of the 510 bytes; the rest are the message's first bytes.
  EXPECT_DEATH(probe_log_fatal(text.c_str()), "<kept:F[^\n]{509}\n><exiting:1>");
}

}  // namespace
