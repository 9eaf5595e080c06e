#include "platforms/tarpon/tflite/corvax_device.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "absl/log/check.h"
#include "absl/strings/str_cat.h"
#include "platforms/tarpon/api2_stable/corvax_device_allocator_late_binding.h"
#include "platforms/tarpon/api2_stable/status_wrapper.h"
#include "platforms/tarpon/common/logged_status.h"
#include "util/status.h"
#include "util/status_macros.h"

namespace platforms::tarpon::tflite {
namespace {

using api2_stable::ConvertStatus;
using api2_stable::CorvaxRuntime;

// The accelerator reads an executable in place only at this alignment.
constexpr uintptr_t kInPlaceAlignment = 32;

// The options of every import: firmware-accessible, on no particular die.
class ImportOptions {
 public:
  absl::Status Make() {
    return ConvertStatus(CorvaxRuntime().TarponApi2_AllocateBufferOptions(true, -1, &options_));
  }
  ~ImportOptions() {
    if (options_ != nullptr) CorvaxRuntime().TarponApi2_BufferOptions_Free(options_);
  }
  const TarponApi2_BufferOptions* get() const { return options_; }

 private:
  TarponApi2_BufferOptions* options_ = nullptr;
};

void CloseOrDie(int fd) {
  CHECK(close(fd) == 0) << "Failed to close memory fd: " << std::strerror(errno);
}

}  // namespace

CorvaxDevice::CorvaxDevice(TarponDelegate_Device* device_handle, int32_t handle_limit)
    : device_handle_(device_handle),
      virtual_device_(CorvaxRuntime().TarponDelegate_CorvaxDevice_GetVirtualDevice(device_handle),
                      false),
      buffer_factory_(
          CorvaxRuntime().TarponApi2_VirtualDevice_GetBufferFactory(virtual_device_.get())),
      event_manager_(CorvaxRuntime().TarponDelegate_CorvaxDevice_GetEventManager(device_handle)),
      handle_limit_(handle_limit) {}

CorvaxDevice::~CorvaxDevice() {
  const absl::MutexLock lock(&mutex_);
  for (const auto& [handle, fd] : owned_fds_) CloseOrDie(fd);
  owned_fds_.clear();
  // The buffers go while their device still exists.
  handle_to_buffer_.clear();
  CorvaxRuntime().TarponDelegate_VirtualDevice_Free(device_handle_);
}

absl::StatusOr<int> CorvaxDevice::RegisterBuffer(std::shared_ptr<api2_stable::Buffer> buffer,
                                                 int owned_fd) {
  if (handle_to_buffer_.size() >= static_cast<size_t>(handle_limit_)) {
    if (owned_fd != -1) CloseOrDie(owned_fd);
    return LoggedError(absl::StatusCode::kResourceExhausted, "Buffer handle exhausted.");
  }
  int handle;
  if (freed_handles_.empty()) {
    handle = static_cast<int>(handle_to_buffer_.size());
    CHECK(!handle_to_buffer_.contains(handle))
        << "A previously freed buffer handle did not get reused correctly.";
  } else {
    handle = freed_handles_.back();
    freed_handles_.pop_back();
    CHECK(!handle_to_buffer_.contains(handle)) << "Buffer handle still exists after freed.";
  }
  handle_to_buffer_[handle] = std::move(buffer);
  if (owned_fd != -1) owned_fds_[handle] = owned_fd;
  return handle;
}

absl::StatusOr<int> CorvaxDevice::ImportBufferByHostAddress(void* address, uint64_t size) {
  const absl::MutexLock lock(&mutex_);
  ImportOptions options;
  VORA_RETURN_IF_ERROR(options.Make());
  TarponApi2_Buffer* imported = nullptr;
  VORA_RETURN_IF_ERROR(
      ConvertStatus(CorvaxRuntime().TarponApi2_BufferFactory_ImportBufferByHostAddress(
          buffer_factory_, options.get(), address, size, &imported)));
  auto buffer = std::make_shared<api2_stable::Buffer>(imported);
  VORA_RETURN_IF_ERROR(ConvertStatus(CorvaxRuntime().TarponApi2_Buffer_MapToDevice(buffer->get())));
  return RegisterBuffer(std::move(buffer), -1);
}

absl::StatusOr<int> CorvaxDevice::ImportBufferByFd(uint32_t kind, int fd, uint64_t size,
                                                   uint64_t offset) {
  const absl::MutexLock lock(&mutex_);
  ImportOptions options;
  VORA_RETURN_IF_ERROR(options.Make());
  const int duplicate = dup(fd);
  if (duplicate < 0)
    return util::ErrnoToStatus(errno, absl::StrCat("Unable to duplicate buffer fd ", fd));
  TarponApi2_Buffer* imported = nullptr;
  if (absl::Status status = ConvertStatus(CorvaxRuntime().TarponApi2_BufferFactory_ImportBufferByFd(
          buffer_factory_, options.get(), static_cast<int32_t>(kind), duplicate, size, offset,
          &imported));
      !status.ok()) {
    CloseOrDie(duplicate);
    return util::AddSourceLocation(std::move(status));
  }
  auto buffer = std::make_shared<api2_stable::Buffer>(imported);
  if (absl::Status status =
          ConvertStatus(CorvaxRuntime().TarponApi2_Buffer_MapToDevice(buffer->get()));
      !status.ok()) {
    CloseOrDie(duplicate);
    return util::AddSourceLocation(std::move(status));
  }
  return RegisterBuffer(std::move(buffer), duplicate);
}

absl::Status CorvaxDevice::FreeImportedBufferHandle(int handle) {
  const absl::MutexLock lock(&mutex_);
  if (handle_to_buffer_.erase(handle) == 0) {
    return LoggedError(absl::StatusCode::kInvalidArgument,
                       absl::StrCat("Could not find the buffer handle ", handle));
  }
  freed_handles_.push_back(handle);
  const auto owned = owned_fds_.find(handle);
  if (owned == owned_fds_.end()) return absl::OkStatus();
  const int fd = owned->second;
  owned_fds_.erase(owned);
  if (close(fd) != 0) {
    return LoggedError(absl::StatusCode::kInternal,
                       absl::StrCat("Failed to close memory fd: ", std::strerror(errno)));
  }
  return absl::OkStatus();
}

absl::StatusOr<std::shared_ptr<api2_stable::Buffer>> CorvaxDevice::LookupBuffer(int handle) {
  const absl::MutexLock lock(&mutex_);
  const auto found = handle_to_buffer_.find(handle);
  if (found == handle_to_buffer_.end()) {
    return LoggedError(absl::StatusCode::kInvalidArgument,
                       absl::StrCat("Unable to find buffer handle ", handle));
  }
  return found->second;
}

uint64_t CorvaxDevice::GetBufferAlignment() const {
  return CorvaxRuntime().TarponApi2_BufferFactory_GetBufferAlignment(buffer_factory_);
}

absl::StatusOr<std::unique_ptr<api2_stable::TimedWakeLockManager>>
CorvaxDevice::CreateTimedWakeLockManager(const std::vector<WakeLockConfig>& configs) const {
  const api2_stable::CorvaxRuntimeTable& runtime = CorvaxRuntime();
  int32_t minor = 0;
  const int32_t major = runtime.TarponApi2_GetVersionInfo(&minor);
  // Memory power states came with 2.6.
  const bool with_memory_state = major > 2 || (major == 2 && minor >= 6);
  std::vector<TarponApi2_ConfigPair*> pairs;
  pairs.reserve(configs.size());
  for (const WakeLockConfig& config : configs) {
    pairs.push_back(with_memory_state
                        ? runtime.TarponApi2_TimedWakeLockManager_ConfigPair_Create_2(
                              config.power_state, config.memory_power_state, config.timeout_us)
                        : runtime.TarponApi2_TimedWakeLockManager_ConfigPair_Create(
                              config.power_state, config.timeout_us));
  }
  TarponApi2_TimedWakeLockManager* manager = nullptr;
  const absl::Status status = ConvertStatus(runtime.TarponApi2_TimedWakeLockManager_Create(
      pairs.data(), static_cast<int32_t>(pairs.size()), event_manager_, nullptr,
      virtual_device_.get(), &manager));
  for (TarponApi2_ConfigPair* pair : pairs)
    runtime.TarponApi2_TimedWakeLockManager_ConfigPair_Free(pair);
  VORA_RETURN_IF_ERROR(status);
  return std::make_unique<api2_stable::TimedWakeLockManager>(manager);
}

absl::StatusOr<api2_stable::Graph> RegisterGraph(const api2_stable::VirtualDevice& device,
                                                 int32_t register_param, const void* executable,
                                                 uint64_t size) {
  const api2_stable::CorvaxRuntimeTable& runtime = CorvaxRuntime();
  api2_stable::Graph graph;
  if (reinterpret_cast<uintptr_t>(executable) % kInPlaceAlignment != 0) {
    VORA_RETURN_IF_ERROR(ConvertStatus(runtime.TarponApi2_VirtualDevice_RegisterGraph(
        device.get(), executable, size, 0, 0, register_param, 0, &graph.handle)));
    return graph;
  }
  ImportOptions options;
  VORA_RETURN_IF_ERROR(options.Make());
  TarponApi2_Buffer* imported = nullptr;
  VORA_RETURN_IF_ERROR(ConvertStatus(runtime.TarponApi2_BufferFactory_ImportBufferByHostAddress(
      runtime.TarponApi2_VirtualDevice_GetBufferFactory(device.get()), options.get(),
      const_cast<void*>(executable), size, &imported)));
  graph.executable = std::make_shared<api2_stable::Buffer>(imported);
  VORA_RETURN_IF_ERROR(ConvertStatus(runtime.TarponApi2_VirtualDevice_RegisterGraphByBuffer(
      device.get(), graph.executable->get(), 0, register_param, 0, &graph.handle)));
  return graph;
}

}  // namespace platforms::tarpon::tflite
