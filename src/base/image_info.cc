/*
 * Builds the link with which a stack trace can be symbolised elsewhere, and registers three
 * start-up initialisers. The link lists the stack's addresses, then those published modules that
 * hold at least one of them. The first initialiser publishes a table without modules and may
 * install the hook that writes the link into Abseil's stack traces; the other two only check that
 * flag parsing has reached the right stage.
 */
#include "base/image_info.h"

#include <cstdio>
#include <cstdlib>

#include "absl/debugging/internal/examine_stack.h"
#include "absl/flags/flag.h"
#include "absl/log/check.h"
#include "absl/log/log.h"
#include "base/build_data.h"
#include "base/module_initializer.h"

ABSL_FLAG(std::string, symbolizer_endpoint, "https://symbolizer.invalid",
          "Where crash reports link to for symbolisation");

namespace base {
namespace {

// Holds nothing but the terminator, so a reader finds a published table and its loop ends at once.
constexpr const ImageModule* kNoModules[] = {nullptr};

void WriteFormatted(DebugWriter* writer, void* argument, const char* format, uintptr_t a,
                    uintptr_t b = 0, uintptr_t c = 0) {
  char buffer[100];
  std::snprintf(buffer, sizeof(buffer), format, a, b, c);
  writer(buffer, argument);
}

bool HoldsAny(const ImageModule& module, void* const pcs[], int count) {
  for (int i = 0; i < count; ++i) {
    const auto pc = reinterpret_cast<uintptr_t>(pcs[i]);
    // The end is exclusive: a module at 0x1000 of size 0x1000 holds 0x1fff but not 0x2000.
    if (module.start <= pc && pc < module.start + module.size) return true;
  }
  return false;
}

void DebugStackTraceHook(void* const pcs[], int count, DebugWriter* writer, void* argument) {
  WriteSymbolizationLink(pcs, count, writer, argument);
  writer(" \n", argument);
}

}  // namespace

std::atomic<const ImageModule* const*> image_info{nullptr};

void WriteSymbolizationLink(void* const pcs[], int count, DebugWriter* writer, void* argument) {
  const std::string endpoint = absl::GetFlag(FLAGS_symbolizer_endpoint);
  writer(endpoint.c_str(), argument);
  writer("/r/?trace=", argument);
  // Addresses 0x1000, 0x2000 and 0 give "1000,1fff,0". The first stays as it is, and a zero is not
  // lowered because it would wrap round to the highest address.
  for (int i = 0; i < count; ++i) {
    uintptr_t pc = reinterpret_cast<uintptr_t>(pcs[i]);
    // Return addresses point after the call; one less lies inside it.
    if (i > 0 && pc != 0) --pc;
    WriteFormatted(writer, argument, i + 1 < count ? "%lx," : "%lx", pc);
  }
  writer("&map=", argument);
  // Acquire pairs with the release store in the initialiser, so the table's contents are visible
  // along with its pointer. Before that store the link simply ends after "&map=".
  const ImageModule* const* modules = image_info.load(std::memory_order_acquire);
  if (modules == nullptr) return;
  bool first = true;
  for (; *modules != nullptr; ++modules) {
    const ImageModule& module = **modules;
    if (!HoldsAny(module, pcs, count)) continue;
    char line[100];
    std::snprintf(line, sizeof(line), "%s%s:%lx-%lx", first ? "" : ",", module.name, module.start,
                  module.start + module.size);
    writer(line, argument);
    if (module.build_offset != 0) WriteFormatted(writer, argument, "@%lx", module.build_offset);
    // Cleared only once a module has been written, so skipped modules leave no stray comma.
    first = false;
  }
}

}  // namespace base

VORA_REGISTER_MODULE_INITIALIZER(util_os_core_image_info_initializer, {
  if (std::getenv("TEST_TMPDIR") == nullptr && BuildData::Timestamp() != 0) {
    absl::debugging_internal::RegisterDebugStackTraceHook(base::DebugStackTraceHook);
  }
  LOG(INFO) << "GetImageInfo not implemented.";
  base::image_info.store(base::kNoModules, std::memory_order_release);
});

// Passes only while RunModuleInitializers holds the marker up, which it does just around its visit
// to this initialiser.
VORA_REGISTER_MODULE_INITIALIZER(command_line_flags_parsing, {
  const bool doing_command_line_flags_parsing = base::internal::DoingCommandLineFlagsParsing();
  CHECK(doing_command_line_flags_parsing)
      << "Can't call REQUIRE_MODULE_INITIALIZED(command_line_flags_parsing): InitOrvane does it "
         "for "
         "you.";
});

// An initialiser that depends on this one runs after the flag stage, since the check fails until
// that stage is over.
VORA_REGISTER_MODULE_INITIALIZER(command_line_flags_parsed, {
  const bool after_command_line_flags_parsing = base::internal::AfterCommandLineFlagsParsing();
  CHECK(after_command_line_flags_parsing)
      << "Can't call REQUIRE_MODULE_INITIALIZED(command_line_flags_parsed): InitOrvane does it for "
         "you.";
});
