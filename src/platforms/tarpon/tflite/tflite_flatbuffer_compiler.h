// Compiles TensorFlow Lite flatbuffers of delegated partitions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "absl/status/statusor.h"
#include "platforms/tarpon/tflite/delegate_op_data.h"

namespace platforms::tarpon::tflite {

class GraphCompilerDelegateData;

class TfliteFlatbufferCompilerInterface {
 public:
  virtual ~TfliteFlatbufferCompilerInterface() = default;
  // Compiles `size` bytes of flatbuffer, or with none looks the executable up by the options'
  // token. May name the model in the delegate data's options when they have no token.
  virtual absl::StatusOr<std::unique_ptr<DelegateOpData>> Compile(
      const uint8_t* data, size_t size, GraphCompilerDelegateData* delegate_data) = 0;
  // The major version; the minor goes to `minor`.
  virtual absl::StatusOr<int> GetClientVersion(int* minor) = 0;
};

// Through the process-wide compile-service client. The flatbuffer travels in shared memory named by
// the token.
class RemoteTfliteFlatbufferCompiler : public TfliteFlatbufferCompilerInterface {
 public:
  absl::StatusOr<std::unique_ptr<DelegateOpData>> Compile(
      const uint8_t* data, size_t size, GraphCompilerDelegateData* delegate_data) override;
  absl::StatusOr<int> GetClientVersion(int* minor) override;
};

}  // namespace platforms::tarpon::tflite
