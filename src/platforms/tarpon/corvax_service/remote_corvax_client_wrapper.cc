#include "platforms/tarpon/corvax_service/remote_corvax_client_wrapper.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "absl/base/const_init.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "platforms/tarpon/common/logged_status.h"
#include "util/status.h"

namespace platforms::tarpon {
namespace {

constexpr char kLibrary[] = "libcorvax_client.orvane.so";

ABSL_CONST_INIT absl::Mutex client_mutex(absl::kConstInit);
CorvaxClientWrapper* client ABSL_GUARDED_BY(client_mutex) = nullptr;

template <typename Function>
Function Find(void* library, const char* name) {
  return reinterpret_cast<Function>(dlsym(library, name));
}

absl::Status Missing(const char* name) {
  return LoggedError(absl::StatusCode::kUnavailable, absl::StrCat("Unable to dlsym ", name));
}

// The service's failure, with the text that it allocated, which this frees.
absl::Status ServiceFailure(int code, char* error) {
  const std::unique_ptr<char, decltype(&std::free)> text(error, &std::free);
  const auto status_code =
      code > 0 && code <= 16 ? static_cast<absl::StatusCode>(code) : absl::StatusCode::kUnknown;
  return util::MakeStatus(status_code, text != nullptr ? text.get() : "");
}

}  // namespace

RemoteCorvaxClientWrapper::RemoteCorvaxClientWrapper(void* library)
    : get_corvax_fd_(Find<decltype(get_corvax_fd_)>(library, "GetCorvaxFd")),
      compile_subgraph_flatbuffer_(
          Find<decltype(compile_subgraph_flatbuffer_)>(library, "CompileSubgraphFlatbuffer")),
      get_converter_op_filter_version_(
          Find<decltype(get_converter_op_filter_version_)>(library, "GetConverterOpFilterVersion")),
      get_corvax_client_version_(
          Find<decltype(get_corvax_client_version_)>(library, "GetCorvaxClientVersion")) {}

absl::StatusOr<CorvaxClientWrapper*> RemoteCorvaxClientWrapper::Get() {
  const absl::MutexLock lock(&client_mutex);
  if (client != nullptr) return client;
  // Kept open and never closed: the client lives as long as the process.
  void* const library = dlopen(kLibrary, RTLD_NOW);
  if (library == nullptr) {
    const char* error = dlerror();
    return LoggedError(absl::StatusCode::kInternal, absl::StrCat("Failed to open ", kLibrary, ": ",
                                                                 error != nullptr ? error : ""));
  }
  client = new RemoteCorvaxClientWrapper(library);
  return client;
}

absl::StatusOr<int> RemoteCorvaxClientWrapper::GetCorvaxFd() {
  if (get_corvax_fd_ == nullptr) return Missing("GetCorvaxFd");
  int fd = -1;
  if (const int error = get_corvax_fd_(&fd); error != 0) {
    return LoggedError(
        absl::StatusCode::kInternal,
        absl::StrCat("Failed to open device fd from Corvax service. errno=", std::strerror(error)));
  }
  return fd;
}

absl::StatusOr<CompileResult> RemoteCorvaxClientWrapper::CompileSubgraphFlatbuffer(
    int fd, uint64_t size, const ::tarpon::corvax_service::CompilerServiceOptions& options) {
  if (compile_subgraph_flatbuffer_ == nullptr) return Missing("CompileSubgraphFlatbuffer");
  std::string serialized;
  if (!options.SerializeToString(&serialized)) {
    return LoggedError(absl::StatusCode::kInternal,
                       "Failed to serialize compiler service options into proto.");
  }
  CompileResult result;
  char* error = nullptr;
  const int code =
      compile_subgraph_flatbuffer_(fd, size, reinterpret_cast<const uint8_t*>(serialized.data()),
                                   serialized.size(), &result.fd, &result.size, &error);
  if (code != 0) return ServiceFailure(code, error);
  std::free(error);
  return result;
}

absl::StatusOr<int> RemoteCorvaxClientWrapper::GetConverterOpFilterVersion() {
  if (get_converter_op_filter_version_ == nullptr) return Missing("GetConverterOpFilterVersion");
  int version = 0;
  char* error = nullptr;
  const int code = get_converter_op_filter_version_(&version, &error);
  if (code != 0) return ServiceFailure(code, error);
  std::free(error);
  return version;
}

absl::StatusOr<int> RemoteCorvaxClientWrapper::GetCorvaxClientVersion(int* minor) {
  if (get_corvax_client_version_ == nullptr) return Missing("GetCorvaxClientVersion");
  return get_corvax_client_version_(minor);
}

}  // namespace platforms::tarpon
