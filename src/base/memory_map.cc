/*
 * Writes the process's memory mappings as text through the caller's writer, by default only
 * executable ones with a name. A build's output folder is announced on a line of its own and
 * shortened to "$build" in the mappings below it.
 */
#include "base/memory_map.h"

#include <string>
#include <string_view>

#include "absl/flags/flag.h"
#include "absl/strings/str_format.h"
#include "base/proc_maps.h"

ABSL_FLAG(bool, memory_map_all_mappings, false, "Print every mapping, not only named code");
ABSL_FLAG(bool, memory_map_in_stack_dumps, false, "Add the memory map to dumps of thread stacks");

namespace {

// The leading part of `name` that is a build's output folder; empty if it has none.
std::string_view BuildPrefix(std::string_view name) {
  for (const std::string_view marker : {"-dbg/", "-opt/"}) {
    const size_t position = name.find(marker);
    // The -1 leaves out the marker's closing slash: in "/out/arm-opt/bin/a" the marker is at 8,
    // and 8 + 5 - 1 = 12 characters give "/out/arm-opt".
    if (position != name.npos) return name.substr(0, position + marker.size() - 1);
  }
  return {};
}

}  // namespace

void DumpMemoryMap(DebugWriter* writer, void* argument) {
  ProcMapsIterator mappings(0);
  if (!mappings.Valid()) return;
  writer("--- Memory map: ---\n", argument);

  const bool print_all = absl::GetFlag(FLAGS_memory_map_all_mappings);
  std::string last_prefix;
  uint64_t start, end, offset;
  const char* permissions;
  const char* file_name;
  while (mappings.Next(&start, &end, &permissions, &offset, nullptr, &file_name)) {
    const std::string_view name = file_name;
    // Permissions read like "r-xp", so index 2 is the execute bit.
    if (!print_all && (permissions[2] != 'x' || name.empty())) continue;

    const std::string_view prefix = BuildPrefix(name);
    if (!prefix.empty() && prefix != last_prefix) {
      // Neighbouring mappings from the same folder share one announcement.
      last_prefix = prefix;
      writer(absl::StrFormat("  build=%s\n", prefix).c_str(), argument);
    }
    const std::string line = absl::StrFormat(
        "  %08x-%08x: %s%s%s\n", start, end, prefix.empty() ? "" : "$build",
        name.substr(prefix.size()), offset == 0 ? "" : absl::StrFormat(" (@%x)", offset));
    writer(line.c_str(), argument);
  }
}
