// The client of the accelerator's compile service.
#pragma once

#include <cstdint>

#include "absl/status/statusor.h"
#include "platforms/tarpon/corvax_service/compiler_service_options.pb.h"
#include "platforms/tarpon/corvax_service/corvax_client_api.h"

namespace platforms::tarpon {

// A compiled executable behind a descriptor that the receiver owns.
struct CompileResult {
  int fd = -1;
  uint64_t size = 0;
};

class CorvaxClientWrapper {
 public:
  virtual ~CorvaxClientWrapper() = default;

  // A descriptor of the accelerator's device node, for a process that may not open it itself.
  virtual absl::StatusOr<int> GetCorvaxFd() = 0;
  // Compiles the model of `size` bytes behind `fd`, or looks it up by the options' token when `fd`
  // is -1.
  virtual absl::StatusOr<CompileResult> CompileSubgraphFlatbuffer(
      int fd, uint64_t size, const ::tarpon::corvax_service::CompilerServiceOptions& options) = 0;
  virtual absl::StatusOr<int> GetConverterOpFilterVersion() = 0;
  // The major version; the minor goes to `minor`.
  virtual absl::StatusOr<int> GetCorvaxClientVersion(int* minor) = 0;
};

// Any call whose entry point the client library lacks answers UNAVAILABLE.
class RemoteCorvaxClientWrapper : public CorvaxClientWrapper {
 public:
  // The process-wide client, made at the first call that can load the library, and kept until the
  // process ends. A failed load is tried again at the next call. Thread-safe.
  static absl::StatusOr<CorvaxClientWrapper*> Get();

  absl::StatusOr<int> GetCorvaxFd() override;
  absl::StatusOr<CompileResult> CompileSubgraphFlatbuffer(
      int fd, uint64_t size,
      const ::tarpon::corvax_service::CompilerServiceOptions& options) override;
  absl::StatusOr<int> GetConverterOpFilterVersion() override;
  absl::StatusOr<int> GetCorvaxClientVersion(int* minor) override;

 private:
  explicit RemoteCorvaxClientWrapper(void* library);

  decltype(&::GetCorvaxFd) get_corvax_fd_;
  decltype(&::CompileSubgraphFlatbuffer) compile_subgraph_flatbuffer_;
  decltype(&::GetConverterOpFilterVersion) get_converter_op_filter_version_;
  decltype(&::GetCorvaxClientVersion) get_corvax_client_version_;
};

}  // namespace platforms::tarpon
