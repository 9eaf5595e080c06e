/*
 * Splits old-style remote paths into host, port and file, and keeps one text per thread and one
 * directory string per process. The splitter holds no state beyond the rate limit of its log
 * message. The thread's text lives in a heap string that the first set creates and later sets
 * reuse.
 */
#include "file/base/deprecated.h"

#include <string>
#include <utility>

#include "absl/debugging/leak_check.h"
#include "absl/log/check.h"
#include "absl/log/log.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "base/per_thread.h"

namespace file {
namespace {

constexpr absl::string_view kRemotePrefix = "/remote/";
constexpr absl::string_view kRetiredPort = ":4901";
constexpr absl::string_view kReplacementPort = ":4903";

// Nothing in this library turns it off.
constexpr bool kReplaceRetiredPort = true;

void DeleteThreadString(void* value) { delete static_cast<std::string*>(value); }

PerThreadSlot thread_string_slot(DeleteThreadString);

}  // namespace

absl::string_view SplitDeprecatedRemotePath(absl::string_view path, int port,
                                            std::string* host_port, std::string* file_name) {
  if (!absl::StartsWith(path, kRemotePrefix)) return absl::string_view();
  absl::string_view rest = path.substr(kRemotePrefix.size());
  // Without a slash find returns npos, and substr then takes everything: "/remote/h" gives host
  // "h" and an empty rest.
  const absl::string_view host = rest.substr(0, rest.find('/'));
  if (host_port != nullptr) {
    *host_port = std::string(host);
    if (port >= 1 && !absl::StrContains(host, ':')) {
      absl::StrAppend(host_port, ":", port);
    } else if (kReplaceRetiredPort && absl::EndsWith(*host_port, kRetiredPort)) {
      // Limits only the message; the port is replaced on every call.
      LOG_EVERY_N_SEC(ERROR, 60) << "Replacing the deprecated port 4901 with port 4903 in "
                                 << *host_port;
      // For "h:4901" the replacement starts at 6 - 5 = 1 and gives "h:4903".
      host_port->replace(host_port->size() - kRetiredPort.size(), kRetiredPort.size(),
                         kReplacementPort);
    }
  }
  // Keeps the slash. An empty rest still points into `path`, which distinguishes it from the null
  // view for other paths.
  rest.remove_prefix(host.size());
  if (file_name != nullptr) {
    file_name->assign(rest.data(), rest.size());
    CHECK(file_name->empty() || (*file_name)[0] == '/');
  }
  return rest;
}

void SetThreadLocalString(const char* text, size_t length) {
  // Copied before the slot is touched, so `text` may point into the string being replaced.
  std::string copy = text == nullptr ? std::string() : std::string(text, length);
  void** slot = thread_string_slot.Address();
  if (*slot == nullptr) *slot = absl::IgnoreLeak(new std::string());
  *static_cast<std::string*>(*slot) = std::move(copy);
}

std::string GetThreadLocalString() {
  // Null on a thread that never set a text, and read without creating a string.
  const auto* text = static_cast<const std::string*>(thread_string_slot.Get());
  return text == nullptr ? std::string() : *text;
}

std::string* FileDataDirectory() {
  // Never destroyed, so the pointer stays valid during process exit.
  static std::string* const directory = new std::string(".");
  return directory;
}

}  // namespace file
