/*
 * Wraps temporary directories and shell commands, and measures the running process through Linux's
 * /proc/self. Descriptors and threads are counted as directory entries, and memory is parsed from
 * text. Each figure is a snapshot, so the two functions that wait for threads poll ThreadCount().
 */
#include "tests/support/process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "absl/log/check.h"

namespace test {
namespace {

int EntryCount(const char* directory) {
  return std::distance(std::filesystem::directory_iterator(directory), {});
}

}  // namespace

TempDirectory::TempDirectory() : path_(std::filesystem::temp_directory_path() / "vora-XXXXXX") {
  // mkdtemp replaces the X's in place, so path_ then holds the real name.
  PCHECK(mkdtemp(path_.data()) != nullptr);
}

TempDirectory::~TempDirectory() { std::filesystem::remove_all(path_); }

CommandResult RunCommand(const std::string& command) {
  // The leading exec redirects the shell itself, so every command in a list such as "a; b" has its
  // errors captured, not just the last.
  FILE* pipe = popen(("exec 2>&1; " + command).c_str(), "r");
  PCHECK(pipe != nullptr);
  std::string output;
  for (int c; (c = std::fgetc(pipe)) != EOF;) output.push_back(static_cast<char>(c));
  const int status = pclose(pipe);
  // Death by signal 9 gives 137, as a shell would report it for a command of its own.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), output};
}

int OpenDescriptorCount() { return EntryCount("/proc/self/fd") - 1; }  // Less the listing's own.

int ThreadCount() { return EntryCount("/proc/self/task"); }

bool ThreadCountBecomes(int count) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ThreadCount() != count) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

int SettledThreadCount() {
  // A sanitizer may start its own thread along with the process's first one, so this makes that
  // happen before counting.
  std::thread([] {}).join();
  int count = ThreadCount();
  // Five equal readings in a row are needed, and a change starts the row again.
  for (int unchanged = 0; unchanged < 5;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const int now = ThreadCount();
    unchanged = now == count ? unchanged + 1 : 0;
    count = now;
  }
  return count;
}

long ResidentBytes() {
  FILE* statm = std::fopen("/proc/self/statm", "r");
  PCHECK(statm != nullptr);
  long pages = 0, resident = 0;
  CHECK_EQ(std::fscanf(statm, "%ld %ld", &pages, &resident), 2);
  std::fclose(statm);
  return resident * sysconf(_SC_PAGESIZE);
}

long AnonymousResidentBytes() {
  FILE* status = std::fopen("/proc/self/status", "r");
  PCHECK(status != nullptr);
  long kilobytes = -1;
  // The -1 means not found yet: sscanf leaves it alone on lines that do not match, and the first
  // match ends the loop.
  for (char line[256]; kilobytes < 0 && std::fgets(line, sizeof(line), status) != nullptr;) {
    std::sscanf(line, "RssAnon: %ld kB", &kilobytes);
  }
  std::fclose(status);
  CHECK_GE(kilobytes, 0) << "No RssAnon in /proc/self/status";
  return kilobytes * 1024;
}

}  // namespace test
