// Turning a path into the factory that serves it.
//
// An absolute path names its factory by its first component ("/memfile/a" names "mem-file");
// every other path, and every absolute path whose component names nothing, belongs to the local
// factory "local-file", when one is registered. Registration happens at start-up; entries are
// never removed, so a factory found once may be used without a lock.
#pragma once

#include <cstddef>
#include <string>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "file/base/file_factory.h"
#include "file/base/options.pb.h"

namespace file {

inline constexpr char kLocalFactoryName[] = "local-file";

// Bit of FactoryNameForPath's flags: "/name" without a second slash names a factory too.
inline constexpr int kAcceptBareComponent = 1;

// The factory name of the path's first component, kLocalFactoryName when it names none, and in
// `*prefix_length` the length of the slash and component that named it (0 for the local name).
const char* FactoryNameForPath(const char* path, size_t length, int flags, size_t* prefix_length);

// FindFactory for an absolute path, except that a path whose factory is missing or that the
// allowlist refuses, and every relative path, go to the local factory.
absl::Status FindFactoryWithLocalFallback(const char* path, size_t length, FileFactory** factory,
                                          const Options& options);

// The local factory, when the allowlist is empty or holds "/local".
absl::Status FindLocalFactory(FileFactory** factory,
                              const google::protobuf::RepeatedPtrField<std::string>& allowlist);

// Normalises `text` into `*pattern` and finds its factory with the default options. Null on
// failure, and for a null text, which is logged and leaves `*pattern` alone.
FileFactory* FindFactoryForPattern(const char* text, size_t length, std::string* pattern);

// A match pattern that matches exactly `path`: "*", "?", "[" and "\" are escaped.
std::string EscapeForMatch(const char* path, size_t length);
inline std::string EscapeForMatch(absl::string_view path) {
  return EscapeForMatch(path.data(), path.size());
}

// The ERROR line for a path that no factory serves.
void LogUnsupportedFile(const char* path, size_t length);
absl::Status InvalidFactoryError(absl::string_view path);

}  // namespace file
