#pragma once

#include <string>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"

namespace util {

// A named table of the integer codes of an older error scheme. A space is a singleton that lives as
// long as the process and is identified by its address. Everything here is thread-safe.
class ErrorSpace {
 public:
  using Accessor = const ErrorSpace* (*)();

  // Makes a space known to Find, replacing any of the same name. Meant for static initialisers: it
  // returns true, and calls `accessor` no earlier than the first look-up.
  static bool Register(Accessor accessor);

  // Null if no space has that name.
  static const ErrorSpace* Find(absl::string_view name);

  // The space "generic", whose codes are the canonical ones.
  static const ErrorSpace* Generic();

  virtual absl::string_view SpaceName() const = 0;
  virtual std::string String(int code) const = 0;
  virtual absl::StatusCode CanonicalCode(int code) const = 0;

 protected:
  ~ErrorSpace() = default;
};

// The space of errno values.
const ErrorSpace* PosixErrorSpace();

}  // namespace util
