#include "platforms/tarpon/driver/package_registry.h"

#include <string>

#include "absl/log/log.h"
#include "absl/strings/str_format.h"
#include "platforms/tarpon/api/package_verifier.h"
#include "platforms/tarpon/api/tensor_util.h"
#include "util/status.h"
#include "util/status_macros.h"

namespace platforms::tarpon::driver {
namespace {

constexpr char kIdentifier[] = "TPN1";
constexpr size_t kIdentifierOffset = 4;
constexpr size_t kIdentifierSize = 4;
constexpr int kMultiChipMarker = -1;

void WarnOfForeignIdentifier(const uint8_t* package, size_t size) {
  if (size < kIdentifierOffset + kIdentifierSize) return;
  const std::string identifier(reinterpret_cast<const char*>(package) + kIdentifierOffset,
                               kIdentifierSize);
  if (identifier != kIdentifier)
    LOG(WARNING) << "Package file identifier " << identifier << " not supported.";
}

absl::Status CheckRuntimeVersion(const api::Package& package) {
  const int version = package.min_runtime_version();
  if (version > kRuntimeVersion) {
    return util::FailedPreconditionError(absl::StrFormat(
        "Package requires runtime version (%d), which is newer than this runtime version (%d).",
        version, kRuntimeVersion));
  }
  if (version < kLowestExpectedRuntimeVersion) {
    LOG(WARNING) << absl::StrFormat(
        "Minimum runtime version required by package (%d) is lower than expected (%d).", version,
        kLowestExpectedRuntimeVersion);
  }
  return absl::OkStatus();
}

bool IsAcceptedSet(const ExecutablesByType& executables, std::initializer_list<int16_t> types) {
  for (int16_t type : types) {
    if (!executables.contains(type)) return false;
  }
  return true;
}

using Layers = flatbuffers::Vector<flatbuffers::Offset<api::Layer>>;

// The format lets these through its verification, but nothing can size or bind such a layer.
absl::Status CheckLayers(const Layers* layers, const char* kind) {
  if (layers == nullptr) return absl::OkStatus();
  for (flatbuffers::uoffset_t i = 0; i < layers->size(); ++i) {
    const api::Layer& layer = *layers->Get(i);
    if (layer.name() == nullptr) {
      return util::InvalidArgumentError(absl::StrFormat("The %s layer %d has no name.", kind, i));
    }
    if (api::ElementSizeOf(layer.data_type()) == 0) {
      return util::InvalidArgumentError(
          absl::StrFormat("The %s layer \"%s\" has the unknown data type %d.", kind,
                          layer.name()->str(), layer.data_type()));
    }
    if (layer.shape() == nullptr || layer.shape()->dimensions() == nullptr) continue;
    for (const api::DimRange* range : *layer.shape()->dimensions()) {
      if (range->end() < range->start()) {
        return util::InvalidArgumentError(
            absl::StrFormat("The %s layer \"%s\" has the reversed range [%d, %d].", kind,
                            layer.name()->str(), range->start(), range->end()));
      }
    }
  }
  return absl::OkStatus();
}

}  // namespace

absl::StatusOr<std::unique_ptr<ExecutableLayersInfo>> PackageRegistry::GetMainExecutableLayersInfo(
    const uint8_t* package, size_t size) {
  VORA_ASSIGN_OR_RETURN(const ExecutablesByType executables, ExtractExecutables(package, size));
  VORA_ASSIGN_OR_RETURN(const api::Executable* main, GetMainExecutable(executables));
  VORA_RETURN_IF_ERROR(CheckLayers(main->input_layers(), "input"));
  VORA_RETURN_IF_ERROR(CheckLayers(main->output_layers(), "output"));
  return std::make_unique<ExecutableLayersInfo>(*main);
}

absl::StatusOr<ExecutablesByType> PackageRegistry::ExtractExecutables(const uint8_t* package,
                                                                      size_t size) {
  if (package != nullptr) WarnOfForeignIdentifier(package, size);
  if (!api::VerifyPackage(package, size))
    return util::InternalError("Package verification failed.");
  const api::Package& root = *flatbuffers::GetRoot<api::Package>(package);
  VORA_RETURN_IF_ERROR(CheckRuntimeVersion(root));
  if (flatbuffers::IsFieldPresent(&root, api::Package::VT_MULTI_CHIP_MARKER) &&
      root.multi_chip_marker() == kMultiChipMarker) {
    return util::FailedPreconditionError("This is a multi-chip package.");
  }
  const flatbuffers::Vector<uint8_t>* nested = root.multi_executable();
  if (nested == nullptr || nested->size() == 0) {
    return util::FailedPreconditionError("No executables to register.");
  }
  if (!api::VerifyRoot<api::MultiExecutable>(nested->data(), nested->size())) {
    return util::InternalError("MultiExecutable verification failed.");
  }
  const api::MultiExecutable& multi_executable =
      *flatbuffers::GetRoot<api::MultiExecutable>(nested->data());
  if (multi_executable.serialized_executables() == nullptr ||
      multi_executable.serialized_executables()->size() == 0) {
    return util::NotFoundError("No executables provided.");
  }
  return GroupExecutablesByType(multi_executable);
}

absl::StatusOr<ExecutablesByType> PackageRegistry::GroupExecutablesByType(
    const api::MultiExecutable& multi_executable) {
  ExecutablesByType executables;
  if (multi_executable.serialized_executables() != nullptr) {
    for (const flatbuffers::String* serialized : *multi_executable.serialized_executables()) {
      VORA_ASSIGN_OR_RETURN(const api::Executable* executable,
                            VerifyExecutable(reinterpret_cast<const uint8_t*>(serialized->data()),
                                             serialized->size()));
      if (!executables.emplace(executable->type(), executable).second) {
        return util::InvalidArgumentError(
            "Multiple executables of the same type were found in the package.");
      }
    }
  }
  switch (executables.size()) {
    case 0:
      return util::InternalError("No executables provided.");
    case 1:
      return executables;
    case 2:
    case 3:
      if (IsAcceptedSet(executables, executables.size() == 2
                                         ? std::initializer_list<int16_t>{1, 2}
                                         : std::initializer_list<int16_t>{0, 1, 2})) {
        return executables;
      }
      return util::InvalidArgumentError("Invalid combination of executables in the package.");
    default:
      return util::InvalidArgumentError("Found executable types that are not yet supported.");
  }
}

absl::StatusOr<const api::Executable*> PackageRegistry::GetMainExecutable(
    const ExecutablesByType& executables) {
  if (executables.size() == 1) return executables.begin()->second;
  // Of two executables the second type is the main one, of three the first.
  const auto main = executables.size() == 2   ? executables.find(2)
                    : executables.size() == 3 ? executables.find(0)
                                              : executables.end();
  if (main == executables.end())
    return util::InternalError("Unexpected combination of executables.");
  return main->second;
}

absl::StatusOr<const api::Executable*> PackageRegistry::VerifyExecutable(const uint8_t* bytes,
                                                                         size_t size) {
  if (!api::VerifyRoot<api::Executable>(bytes, size)) {
    return util::InvalidArgumentError("Executable verification failed.");
  }
  const api::Executable* executable = flatbuffers::GetRoot<api::Executable>(bytes);
  if (executable->batch_size() < 1)
    return util::InvalidArgumentError("Executable has invalid batch size.");
  return executable;
}

}  // namespace platforms::tarpon::driver
