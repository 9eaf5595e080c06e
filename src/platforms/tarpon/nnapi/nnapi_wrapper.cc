#include "platforms/tarpon/nnapi/nnapi_wrapper.h"

#include "absl/log/log.h"
#include "base/stringprintf.h"
#include "platforms/tarpon/nnapi/nnapi_functions.h"
#include "util/status.h"

namespace platforms::tarpon::nnapi::wrapper {
namespace {

constexpr char kPrecompiledExtension[] = "com.orvane.corvax_precompiled";

}  // namespace

absl::Status Device::Init(const std::string& name) {
  return Init(absl::flat_hash_set<std::string>{name});
}

absl::Status Device::Init(const absl::flat_hash_set<std::string>& names) {
  uint32_t count = 0;
  // An NNAPI that cannot count devices has none to offer.
  if (functions::ANeuralNetworks_getDeviceCount() != nullptr &&
      functions::ANeuralNetworks_getDeviceCount()(&count) != ANEURALNETWORKS_NO_ERROR) {
    return util::InternalError("Unable to get device count.");
  }
  if (count == 0) return absl::OkStatus();
  for (uint32_t i = 0; i < count; ++i) {
    ANeuralNetworksDevice* device = nullptr;
    if (!VORA_NNAPI_CALL(ANeuralNetworks_getDevice, i, &device).ok()) {
      return util::InternalError("Unable to get device handle.");
    }
    if (device == nullptr) return util::InternalError("Received null device handle.");
    const char* name = nullptr;
    if (!VORA_NNAPI_CALL(ANeuralNetworksDevice_getName, device, &name).ok() || name == nullptr) {
      return util::InternalError("Unable to retrieve device name.");
    }
    if (names.contains(name)) {
      device_ = device;
      return absl::OkStatus();
    }
    LOG(INFO) << "Device::Init: skipping device: " << name;
  }
  return util::NotFoundError("Unable to find any of the requested devices.");
}

absl::StatusOr<bool> Device::SupportsPrecompiledExtension() {
  bool supported = false;
  if (!VORA_NNAPI_CALL(ANeuralNetworksDevice_getExtensionSupport, device_, kPrecompiledExtension,
                       &supported)
           .ok()) {
    return util::InternalError("Unable to get extension supoort.");
  }
  return supported;
}

absl::Status Device::CreateCompilation(ANeuralNetworksModel* model,
                                       ANeuralNetworksCompilation** compilation) {
  int result;
  if (device_ != nullptr) {
    const auto create = functions::ANeuralNetworksCompilation_createForDevices();
    if (create == nullptr)
      return MissingFunctionError("ANeuralNetworksCompilation_createForDevices");
    result = create(model, &device_, 1, compilation);
  } else {
    const auto create = functions::ANeuralNetworksCompilation_create();
    if (create == nullptr) return MissingFunctionError("ANeuralNetworksCompilation_create");
    result = create(model, compilation);
  }
  if (result == ANEURALNETWORKS_NO_ERROR) return absl::OkStatus();
  return util::InternalError(StringPrintf("ANeuralNetworksCompilation_create%s failded with %d",
                                          device_ != nullptr ? "ForDevices" : "", result));
}

Memory::Memory(size_t size, int protection, int fd, off_t offset) {
  valid_ =
      VORA_NNAPI_CALL(ANeuralNetworksMemory_createFromFd, size, protection, fd, offset, &memory_)
          .ok();
}

Memory::~Memory() {
  if (memory_ != nullptr) VORA_NNAPI_FREE(ANeuralNetworksMemory_free, memory_);
}

}  // namespace platforms::tarpon::nnapi::wrapper
