// The descriptor that names a virtual device to a DSP that drives it.
#pragma once

#include <sys/types.h>

#include <mutex>

struct TarponApi2_VirtualDevice;

namespace stand_in::tarpon {

// An open descriptor that stands for one virtual device; it dies with the device.
class MasterDescriptor {
 public:
  MasterDescriptor() = default;
  MasterDescriptor(const MasterDescriptor&) = delete;
  MasterDescriptor& operator=(const MasterDescriptor&) = delete;
  ~MasterDescriptor();

  // Opens the descriptor on first use; -1 when that fails.
  int Get(TarponApi2_VirtualDevice* device);

 private:
  std::mutex mutex_;
  int fd_ = -1;
  dev_t dev_ = 0;
  ino_t inode_ = 0;
};

}  // namespace stand_in::tarpon
