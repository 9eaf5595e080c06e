// Wake locks that a DSP takes on the accelerator's behalf, the requests that take and give them
// back, and the master descriptor that names the device to the DSP.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <utility>

#include "stand_ins/tarpon/runtime/kel.h"
#include "stand_ins/tarpon/runtime/kel_control.h"
#include "stand_ins/tarpon/runtime/request.h"

namespace stand_in::tarpon {
namespace {

// Keeps the process-wide books on wake locks and master descriptors. A wake lock gets a number
// when it is created, and both ways of taking it, submitting a request and replaying a packed
// command, end in the same state change under one mutex, which also guards the two counters. A
// master descriptor is an in-memory file opened on first request and recognised later by the
// identity of that file. Both registries hold plain pointers, so whatever is destroyed has to take
// its entry out first.
struct WakeLocks {
  std::mutex mutex;
  std::map<uint64_t, TarponApi2_WakeLock*> by_number;
  uint64_t next_number = 1;
  int held = 0;
  int acquisitions = 0;
};

WakeLocks& Locks() {
  static auto* const locks = new WakeLocks;
  return *locks;
}

// Keyed by file system and inode instead of descriptor number, so that a duplicate of the
// descriptor still leads to the device.
struct Masters {
  std::mutex mutex;
  std::map<std::pair<dev_t, ino_t>, TarponApi2_VirtualDevice*> devices;
};

Masters& MasterDevices() {
  static auto* const masters = new Masters;
  return *masters;
}

// The caller holds the registry's mutex. Only a change of state counts: acquiring twice gives one
// held and one acquisition, a release then brings held to 0, and a further acquire makes two
// acquisitions.
void SetHeldLocked(WakeLocks& locks, TarponApi2_WakeLock* wake_lock, bool held) {
  if (held && !wake_lock->held) ++locks.acquisitions;
  if (held != wake_lock->held) locks.held += held ? 1 : -1;
  wake_lock->held = held;
}

// Nothing is acquired or released yet. The request keeps a plain pointer, so the wake lock must
// outlive its submission or packing.
TarponApi2_Status CreateWakeLockRequest(TarponApi2_WakeLock* wake_lock, bool acquires,
                                        TarponApi2_Request** request) {
  if (wake_lock == nullptr) return Failure(3, "No wake lock.");
  *request = new TarponApi2_Request;
  (*request)->wake_lock = wake_lock;
  (*request)->acquires = acquires;
  return Ok();
}

}  // namespace

MasterDescriptor::~MasterDescriptor() {
  if (fd_ < 0) return;
  {
    Masters& masters = MasterDevices();
    const std::lock_guard lock(masters.mutex);
    // Erased before the close, because the system may reuse the inode afterwards, and the erase
    // could then hit another device's entry.
    masters.devices.erase({dev_, inode_});
  }
  close(fd_);
}

int MasterDescriptor::Get(TarponApi2_VirtualDevice* device) {
  const std::lock_guard guard(mutex_);
  // The file is created once; later calls return the same descriptor. A failed attempt leaves fd_
  // negative, so the next call tries again.
  if (fd_ >= 0) return fd_;
  const int fd = memfd_create("accelerator", MFD_CLOEXEC);
  struct stat status;
  if (fd < 0 || fstat(fd, &status) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  fd_ = fd;
  dev_ = status.st_dev;
  inode_ = status.st_ino;
  Masters& masters = MasterDevices();
  const std::lock_guard lock(masters.mutex);
  masters.devices[{dev_, inode_}] = device;
  return fd_;
}

TarponApi2_VirtualDevice* DeviceOfMasterDescriptor(int fd) {
  struct stat status;
  if (fstat(fd, &status) != 0) return nullptr;
  Masters& masters = MasterDevices();
  const std::lock_guard lock(masters.mutex);
  const auto it = masters.devices.find({status.st_dev, status.st_ino});
  return it == masters.devices.end() ? nullptr : it->second;
}

TarponApi2_Status SubmitWakeLockRequest(TarponApi2_Request* request) {
  const std::lock_guard lock(request->mutex);
  // A request takes effect once; a second submission returns 9 and leaves the wake lock as it is.
  if (request->submitted) return Failure(9, "The request was submitted already.");
  request->submitted = true;
  SetWakeLockHeld(request->wake_lock, request->acquires);
  // Set before the notification and under the request's mutex, so that a woken waiter finds the
  // outcome in place.
  request->outcome.emplace(0, "");
  request->done.notify_all();
  return Ok();
}

void SetWakeLockHeld(TarponApi2_WakeLock* wake_lock, bool held) {
  WakeLocks& locks = Locks();
  const std::lock_guard lock(locks.mutex);
  SetHeldLocked(locks, wake_lock, held);
}

TarponApi2_WakeLock* FindWakeLock(uint64_t number) {
  WakeLocks& locks = Locks();
  const std::lock_guard lock(locks.mutex);
  const auto it = locks.by_number.find(number);
  return it == locks.by_number.end() ? nullptr : it->second;
}

}  // namespace stand_in::tarpon

namespace stand_in::control {

int HeldRuntimeWakeLocks() {
  tarpon::WakeLocks& locks = tarpon::Locks();
  const std::lock_guard lock(locks.mutex);
  return locks.held;
}

int RuntimeWakeLockAcquisitions() {
  tarpon::WakeLocks& locks = tarpon::Locks();
  const std::lock_guard lock(locks.mutex);
  return locks.acquisitions;
}

}  // namespace stand_in::control

using stand_in::tarpon::Failure;
using stand_in::tarpon::Ok;

extern "C" {

TarponApi2_Status TarponApi2_VirtualDevice_CreateKelAndMemoryWakeLock(
    TarponApi2_VirtualDevice* device, int32_t power_state, int32_t memory_power_state,
    TarponApi2_WakeLock** wake_lock) {
  STAND_IN_ENTER();
  if (device == nullptr) return Failure(3, "No device.");
  auto* lock = new TarponApi2_WakeLock;
  lock->device = device;
  lock->power_state = power_state;
  lock->memory_power_state = memory_power_state;
  stand_in::tarpon::WakeLocks& locks = stand_in::tarpon::Locks();
  const std::lock_guard guard(locks.mutex);
  // Numbers start at 1 and are not reused, so an old command cannot reach a newer wake lock.
  lock->number = locks.next_number++;
  locks.by_number[lock->number] = lock;
  *wake_lock = lock;
  return Ok();
}

void TarponApi2_WakeLock_Free(TarponApi2_WakeLock* wake_lock) {
  STAND_IN_RECORD();
  if (wake_lock == nullptr) return;
  {
    stand_in::tarpon::WakeLocks& locks = stand_in::tarpon::Locks();
    const std::lock_guard guard(locks.mutex);
    // A wake lock that is freed while held leaves the held count, but its acquisitions stay
    // counted. Commands that still carry its number then return 5.
    stand_in::tarpon::SetHeldLocked(locks, wake_lock, false);
    locks.by_number.erase(wake_lock->number);
  }
  delete wake_lock;
}

int32_t TarponApi2_WakeLock_GetPowerState(const TarponApi2_WakeLock* wake_lock) {
  STAND_IN_RECORD();
  return wake_lock->power_state;
}

TarponApi2_Status TarponApi2_VirtualDevice_CreateAcquireWakeLockRequest(
    TarponApi2_VirtualDevice*, TarponApi2_WakeLock* wake_lock, TarponApi2_Request** request) {
  STAND_IN_ENTER();
  return stand_in::tarpon::CreateWakeLockRequest(wake_lock, true, request);
}

TarponApi2_Status TarponApi2_VirtualDevice_CreateReleaseWakeLockRequest(
    TarponApi2_VirtualDevice*, TarponApi2_WakeLock* wake_lock, TarponApi2_Request** request) {
  STAND_IN_ENTER();
  return stand_in::tarpon::CreateWakeLockRequest(wake_lock, false, request);
}

TarponApi2_Status TarponApi2_VirtualDevice_GetMasterDeviceFd(const TarponApi2_VirtualDevice* device,
                                                             int* fd) {
  STAND_IN_ENTER();
  // The descriptor is opened on first use, which changes the device. It still belongs to the
  // device, which closes it, so the caller must not.
  auto* mutable_device = const_cast<TarponApi2_VirtualDevice*>(device);
  const int master = mutable_device->master.Get(mutable_device);
  if (master < 0) return Failure(13, "Could not open the master descriptor.");
  *fd = master;
  return Ok();
}

}  // extern "C"
