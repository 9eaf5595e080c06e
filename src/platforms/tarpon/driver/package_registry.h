// Reads executable packages: checks them and describes the layers of their main executable.
// Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "absl/container/flat_hash_map.h"
#include "absl/status/statusor.h"
#include "platforms/tarpon/api/executable_package_generated.h"
#include "platforms/tarpon/driver/executable_layers_info.h"

namespace platforms::tarpon::driver {

// The version of the runtime that this library speaks, and the lowest that a package may ask for
// unremarked.
inline constexpr int kRuntimeVersion = 14;
inline constexpr int kLowestExpectedRuntimeVersion = 10;

// At most one executable of each type. The tables lie in the package bytes.
using ExecutablesByType = absl::flat_hash_map<int16_t, const api::Executable*>;

// Every table and layer that these return points into the package bytes, which must outlive them
// unchanged.
class PackageRegistry {
 public:
  // The layers of the package's main executable. Refuses, besides what ExtractExecutables refuses,
  // a main executable with a nameless layer, an unknown data type or a reversed dimension range.
  static absl::StatusOr<std::unique_ptr<ExecutableLayersInfo>> GetMainExecutableLayersInfo(
      const uint8_t* package, size_t size);
  // Verifies the package and its executables, and that they are a set that this runtime can run.
  static absl::StatusOr<ExecutablesByType> ExtractExecutables(const uint8_t* package, size_t size);
  static absl::StatusOr<ExecutablesByType> GroupExecutablesByType(
      const api::MultiExecutable& multi_executable);
  static absl::StatusOr<const api::Executable*> GetMainExecutable(
      const ExecutablesByType& executables);
  static absl::StatusOr<const api::Executable*> VerifyExecutable(const uint8_t* bytes, size_t size);
};

}  // namespace platforms::tarpon::driver
