#pragma once

#include <sys/syscall.h>
#include <unistd.h>

// The kernel's id of the calling thread. Safe in a signal handler and after a fork.
inline pid_t CurrentThreadTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }
