#include "platforms/tarpon/tflite/corvax_device_factory.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "absl/base/no_destructor.h"
#include "absl/log/log.h"
#include "platforms/tarpon/api2_stable/corvax_device_allocator_late_binding.h"
#include "platforms/tarpon/api2_stable/status_wrapper.h"
#include "platforms/tarpon/corvax_service/corvax_client_util.h"
#include "util/status_macros.h"

namespace platforms::tarpon::tflite {
absl::StatusOr<CorvaxDeviceFactory*> CorvaxDeviceFactory::GetInstance() {
  static const absl::NoDestructor<absl::StatusOr<CorvaxDeviceFactory*>> instance(
      []() -> absl::StatusOr<CorvaxDeviceFactory*> {
        VORA_RETURN_IF_ERROR(api2_stable::CorvaxDeviceAllocatorLateBinding::GetStatus());
        VORA_RETURN_IF_ERROR(api2_stable::CheckRuntimeVersions());
        return new CorvaxDeviceFactory;  // Lives as long as the process.
      }());
  return *instance;
}

absl::StatusOr<DeviceSpec> CorvaxDeviceFactory::GetDefaultDeviceSpec() const {
  DeviceSpec spec;
  bool has_selector = false;
  int32_t selector = 0;
  const char* const* paths = nullptr;
  int32_t count = 0;
  VORA_RETURN_IF_ERROR(
      api2_stable::ConvertStatus(api2_stable::CorvaxRuntime().TarponDelegate_GetDefaultDeviceSpec(
          &spec.chip_family, &has_selector, &selector, &spec.param, &paths, &count)));
  if (has_selector) spec.selector = selector;
  for (int32_t i = 0; i < count; ++i)
    spec.device_paths.emplace_back(paths[i] != nullptr ? paths[i] : "");
  return spec;
}

absl::StatusOr<std::shared_ptr<CorvaxDevice>> CorvaxDeviceFactory::GetOrCreateDevice(
    const DeviceSpec& spec, int32_t handle_limit) {
  absl::Mutex* creation;
  {
    const absl::MutexLock lock(&creation_mutexes_mutex_);
    creation = &creation_mutexes_[spec];
  }
  const absl::MutexLock creating(creation);
  {
    const absl::ReaderMutexLock lock(&devices_mutex_);
    const auto found = devices_.find(spec);
    if (found != devices_.end()) {
      if (std::shared_ptr<CorvaxDevice> device = found->second.lock()) return device;
    }
  }
  VORA_ASSIGN_OR_RETURN(std::shared_ptr<CorvaxDevice> device, CreateDevice(spec, handle_limit));
  const absl::MutexLock lock(&devices_mutex_);
  absl::erase_if(devices_, [](const auto& entry) { return entry.second.expired(); });
  devices_.try_emplace(spec, device);
  return device;
}

namespace {

// The descriptors of the device nodes, which are closed when it goes unless given away.
class DeviceNodes {
 public:
  ~DeviceNodes() {
    if (!given_away_) Close();
  }
  absl::Status Open(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
      texts_.push_back(path.c_str());
      if (path.empty()) {
        fds_.push_back(-1);
        continue;
      }
      VORA_ASSIGN_OR_RETURN(const int fd, OpenDeviceNode(path.c_str()));
      fds_.push_back(fd);
    }
    return absl::OkStatus();
  }
  void GiveAway() { given_away_ = true; }
  const std::vector<const char*>& texts() const { return texts_; }
  const std::vector<int>& fds() const { return fds_; }

 private:
  void Close() {
    for (const int fd : fds_) {
      if (fd >= 0 && close(fd) != 0)
        LOG(ERROR) << "Failed to close device fd " << fd << ": " << std::strerror(errno);
    }
  }

  std::vector<const char*> texts_;
  std::vector<int> fds_;
  bool given_away_ = false;
};

}  // namespace

absl::StatusOr<std::shared_ptr<CorvaxDevice>> CorvaxDeviceFactory::CreateDevice(
    const DeviceSpec& spec, int32_t handle_limit) {
  DeviceNodes nodes;
  VORA_RETURN_IF_ERROR(nodes.Open(spec.device_paths));
  const api2_stable::CorvaxRuntimeTable& runtime = api2_stable::CorvaxRuntime();
  int32_t minor = 0;
  const int32_t major = runtime.TarponDelegate_GetVersionInfo(&minor);
  TarponDelegate_Device* handle = nullptr;
  const auto count = static_cast<int32_t>(nodes.texts().size());
  absl::Status status;
  if (major == 1 && minor <= 4) {
    status = api2_stable::ConvertStatus(runtime.TarponDelegate_CreateVirtualDevice(
        spec.chip_family, spec.selector.has_value(), spec.selector.value_or(0), spec.param,
        nodes.texts().data(), count, &handle));
  } else {
    status = api2_stable::ConvertStatus(runtime.TarponDelegate_CreateVirtualDevice2(
        spec.chip_family, spec.selector.has_value(), spec.selector.value_or(0), spec.param,
        nodes.texts().data(), count, nodes.fds().data(), count, &handle));
    // Allocator 1.5 alone keeps the descriptors, whatever the outcome.
    if (major == 1 && minor == 5) nodes.GiveAway();
  }
  VORA_RETURN_IF_ERROR(status);
  return std::make_shared<CorvaxDevice>(handle, handle_limit);
}

}  // namespace platforms::tarpon::tflite
