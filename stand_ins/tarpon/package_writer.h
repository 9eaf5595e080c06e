// Writes executable packages and the custom data that carries them, for the runtime stand-ins and
// for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flatbuffers/flatbuffers.h"
#include "platforms/tarpon/api/executable_package_generated.h"

namespace stand_in::tarpon {

using Bytes = std::vector<uint8_t>;

// A whole buffer whose root is `object`.
template <typename Native>
Bytes Pack(const Native& object, const char* identifier = nullptr) {
  flatbuffers::FlatBufferBuilder builder;
  builder.Finish(Native::TableType::Pack(builder, &object), identifier);
  return Bytes(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
}

// A single-chip package of the current runtime version that holds `executables`.
inline Bytes WritePackage(const std::vector<platforms::tarpon::api::ExecutableT>& executables,
                          const char* identifier = "TPN1", int min_runtime_version = 14) {
  platforms::tarpon::api::MultiExecutableT multi_executable;
  for (const auto& executable : executables) {
    const Bytes bytes = Pack(executable);
    multi_executable.serialized_executables.emplace_back(bytes.begin(), bytes.end());
  }
  platforms::tarpon::api::PackageT package;
  package.min_runtime_version = min_runtime_version;
  package.multi_executable = Pack(multi_executable);
  return Pack(package, identifier);
}

}  // namespace stand_in::tarpon
