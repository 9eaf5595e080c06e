// A device's connection to the neural accelerator: the accelerator's master descriptor, and the
// accelerator runtime's entry that runs a packed command as the firmware would.
#pragma once

#include <cstdint>
#include <memory>

namespace hyx_stand_in {

class KelConnection {
 public:
  // Null when the descriptor is bad or no accelerator runtime is loaded in the process.
  static std::shared_ptr<const KelConnection> Open(int accelerator_fd);
  ~KelConnection();
  KelConnection(const KelConnection&) = delete;
  KelConnection& operator=(const KelConnection&) = delete;

  // Runs the packed command of `size` bytes at accelerator `address`; 0 on success.
  int Execute(uint64_t address, uint32_t size) const;

 private:
  using Executor = int (*)(int, uint64_t, uint32_t);
  KelConnection(int fd, void* library, Executor execute)
      : fd_(fd), library_(library), execute_(execute) {}

  int fd_;
  void* library_;
  Executor execute_;
};

}  // namespace hyx_stand_in
