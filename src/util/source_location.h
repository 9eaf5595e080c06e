#pragma once

namespace util {

struct SourceLocation {
  // As a default argument, this is the place of the call.
  static constexpr SourceLocation Current(const char* file = __builtin_FILE(),
                                          int line = __builtin_LINE()) {
    return {file, line};
  }

  const char* file;  // Static.
  int line;
};

}  // namespace util
