// What tests ask of the operating system.
#pragma once

#include <string>
#include <string_view>

namespace test {

// A new empty directory, removed with all in it at destruction.
class TempDirectory {
 public:
  TempDirectory();
  ~TempDirectory();
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

struct CommandResult {
  int exit_code;       // 128 and the signal's number if one ended it.
  std::string output;  // Standard output and standard error.
};

// Runs a shell command to its end.
CommandResult RunCommand(const std::string& command);

int OpenDescriptorCount();
int ThreadCount();
// Waits, within a bound that only a fault reaches, for the process to have `count` threads: a
// joined thread leaves the kernel's list a little after the join returns.
bool ThreadCountBecomes(int count);
// The number of threads once any that were joined have left the kernel's list, and once the
// sanitizers have started any thread of their own.
int SettledThreadCount();
// The process's resident memory, in bytes: all of it, and only the anonymous part (heap and
// stacks, without mapped files and shared memory).
long ResidentBytes();
long AnonymousResidentBytes();

}  // namespace test
