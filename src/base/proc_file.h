// Small files under /proc. A `pattern` is a path with up to two "%d", both of which stand for
// `tid`, or for the process when `tid` is 0.
#pragma once

#include <sys/types.h>

#include <string>

#include "absl/flags/declare.h"

ABSL_DECLARE_FLAG(std::string, proc_root_prefix);

// Writes the path into `buffer`. It is fatal if that is too small.
void ConstructProcFilename(const char* pattern, pid_t tid, char* buffer, int size);

// Returns a descriptor for reading, which the caller closes, or -1.
int OpenProcFile(const char* pattern, pid_t tid);

namespace base {

// Reads at most `max_length` bytes. Returns their number, or -1 if the file cannot be opened.
int ReadProcFileToString(const char* pattern, pid_t tid, size_t max_length, std::string* output);

// Reads until `buffer` is full, the file ends or a read fails, and returns the number of bytes.
size_t ReadUpTo(int fd, char* buffer, size_t size);

}  // namespace base
