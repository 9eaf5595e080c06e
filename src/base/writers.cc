/*
 * Four sinks with one signature for code that produces text in pieces; three cast the untyped
 * argument back to the type they expect, so function and argument must be passed as a matching
 * pair.
 */
#include "base/writers.h"

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

#include "absl/base/internal/errno_saver.h"
#include "absl/base/internal/raw_logging.h"

void WriteToStderrPreservingErrno(const char* text, void*) {
  // Restores errno on leaving the function, after the write that may change it.
  const absl::base_internal::ErrnoSaver errno_saver;
  absl::raw_log_internal::AsyncSignalSafeWriteError(text, std::strlen(text));
}

void WriteToStreamWriter(const char* text, void* std_ostream) {
  *static_cast<std::ostream*>(std_ostream) << text;
}

void WriteToFileWriter(const char* text, void* c_file) {
  std::fputs(text, static_cast<FILE*>(c_file));
}

void AppendToStringWriter(const char* text, void* std_string) {
  static_cast<std::string*>(std_string)->append(text);
}
