// Versions, the default device, and the device objects.
#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "stand_ins/tarpon/runtime/control.h"
#include "stand_ins/tarpon/runtime/objects.h"

namespace stand_in {
namespace {

// The defaults report API 2.9 and allocator 1.6. The allocator version is more than a label: at
// 1.5, new devices take ownership of their descriptors.
struct Versions {
  int api_major = 2;
  int api_minor = 9;
  int allocator_major = 1;
  int allocator_minor = 6;
};

// Guards the versions and the default specification, and also the static path lists in
// TarponDelegate_GetDefaultDeviceSpec.
std::mutex settings_mutex;
Versions versions;
control::RuntimeDeviceSpec default_spec;

}  // namespace

void control::SetRuntimeVersions(int api_major, int api_minor, int allocator_major,
                                 int allocator_minor) {
  const std::lock_guard lock(settings_mutex);
  versions = {api_major, api_minor, allocator_major, allocator_minor};
}

// Path pointers handed out earlier survive this call. They are replaced when the specification is
// next queried and its paths differ.
void control::SetDefaultDeviceSpec(const RuntimeDeviceSpec& spec) {
  const std::lock_guard lock(settings_mutex);
  default_spec = spec;
}

}  // namespace stand_in

// The list is filled only by TarponDelegate_CreateVirtualDevice2 under allocator 1.5. Otherwise it
// is empty and the descriptors stay with the caller.
TarponDelegate_Device::~TarponDelegate_Device() {
  for (const int fd : owned_fds) close(fd);
}

using stand_in::tarpon::Failure;
using stand_in::tarpon::Ok;

extern "C" {

int32_t TarponApi2_GetVersionInfo(int32_t* minor) {
  STAND_IN_RECORD();
  // Both numbers are read under one lock, so a concurrent SetRuntimeVersions cannot yield a mixed
  // pair.
  const std::lock_guard lock(stand_in::settings_mutex);
  *minor = stand_in::versions.api_minor;
  return stand_in::versions.api_major;
}

int32_t TarponDelegate_GetVersionInfo(int32_t* minor) {
  STAND_IN_RECORD();
  const std::lock_guard lock(stand_in::settings_mutex);
  *minor = stand_in::versions.allocator_minor;
  return stand_in::versions.allocator_major;
}

TarponApi2_Status TarponDelegate_GetDefaultDeviceSpec(int32_t* chip_family, bool* has_selector,
                                                      int32_t* selector, int32_t* param,
                                                      const char* const** paths,
                                                      int32_t* path_count) {
  STAND_IN_ENTER();
  // The runtime owns the texts; they stay valid until the specification changes.
  static std::vector<std::string> texts;
  // These point into the strings of `texts`, so the two lists must change together.
  static std::vector<const char*> pointers;
  const std::lock_guard lock(stand_in::settings_mutex);
  const stand_in::control::RuntimeDeviceSpec& spec = stand_in::default_spec;
  // Rewritten only on a change, as another thread may still be reading what an earlier call gave.
  if (texts != spec.paths) {
    texts = spec.paths;
    // Assigning `texts` may move or free the old characters, so every pointer is taken afresh.
    pointers.clear();
    for (const std::string& text : texts) pointers.push_back(text.c_str());
  }
  *chip_family = spec.chip_family;
  *has_selector = spec.has_selector;
  *selector = spec.selector;
  *param = spec.param;
  *paths = pointers.data();
  *path_count = static_cast<int32_t>(pointers.size());
  return Ok();
}

// Each path that is not empty must come with an open descriptor of it.
TarponApi2_Status TarponDelegate_CreateVirtualDevice2(int32_t chip_family, bool, int32_t, int32_t,
                                                      const char* const* paths, int32_t path_count,
                                                      const int* fds, int32_t fd_count,
                                                      TarponDelegate_Device** device) {
  STAND_IN_ENTER();
  // Families 1 to 5 are accepted; 0 and 6 fail with code 3.
  if (chip_family < 1 || chip_family > 5)
    return Failure(3, "Unknown chip family " + std::to_string(chip_family));
  // The loop below indexes `fds` by path, so the counts must agree first.
  if (fd_count != path_count) return Failure(3, "Each device path needs a descriptor.");
  for (int32_t i = 0; i < path_count; ++i) {
    // A null or empty path skips the check, so its descriptor may be -1.
    const bool empty = paths[i] == nullptr || paths[i][0] == '\0';
    // F_GETFD changes nothing and fails on a descriptor that is not open, which makes it a cheap
    // test.
    if (!empty && fcntl(fds[i], F_GETFD) == -1) {
      return Failure(3, std::string("The device node ") + paths[i] + " is not open.");
    }
  }
  *device = new TarponDelegate_Device;
  const std::lock_guard lock(stand_in::settings_mutex);
  // Under allocator 1.5 the device closes these descriptors when it is freed, so the caller must
  // not close them too. Negative entries, allowed for empty paths, are left out. The choice is
  // fixed at creation: changing the versions later does not affect this device.
  if (stand_in::versions.allocator_major == 1 && stand_in::versions.allocator_minor == 5) {
    for (int32_t i = 0; i < fd_count; ++i) {
      if (fds[i] >= 0) (*device)->owned_fds.push_back(fds[i]);
    }
  }
  return Ok();
}

// Takes no descriptors and ignores the paths, so the device owns nothing that needs closing.
TarponApi2_Status TarponDelegate_CreateVirtualDevice(int32_t chip_family, bool, int32_t, int32_t,
                                                     const char* const*, int32_t,
                                                     TarponDelegate_Device** device) {
  STAND_IN_ENTER();
  if (chip_family < 1 || chip_family > 5)
    return Failure(3, "Unknown chip family " + std::to_string(chip_family));
  *device = new TarponDelegate_Device;
  return Ok();
}

// Runs the destructor, which closes any descriptors the device owns, and ends the life of the
// objects lent out below.
void TarponDelegate_VirtualDevice_Free(TarponDelegate_Device* device) {
  STAND_IN_RECORD();
  delete device;
}

// The result is a member of the device: the caller must not free it or use it after the device is
// freed.
TarponApi2_VirtualDevice* TarponDelegate_CorvaxDevice_GetVirtualDevice(
    TarponDelegate_Device* device) {
  STAND_IN_RECORD();
  return &device->virtual_device;
}

// Lent on the same terms as the virtual device.
TarponApi2_EventManager* TarponDelegate_CorvaxDevice_GetEventManager(
    TarponDelegate_Device* device) {
  STAND_IN_RECORD();
  return &device->events;
}

// The factory is part of the virtual device, so it too lasts only as long as the device that holds
// both.
TarponApi2_BufferFactory* TarponApi2_VirtualDevice_GetBufferFactory(
    TarponApi2_VirtualDevice* device) {
  STAND_IN_RECORD();
  return &device->factory;
}

// Always 0, whatever has failed before.
uint32_t TarponApi2_VirtualDevice_InError(const TarponApi2_VirtualDevice*) {
  STAND_IN_RECORD();
  return 0;
}

}  // extern "C"
