#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "absl/strings/str_cat.h"
#include "farmhash.h"
#include "platforms/tarpon/common/logged_status.h"
#include "platforms/tarpon/corvax_service/remote_corvax_client_wrapper.h"
#include "platforms/tarpon/shared_memory/shared_memory.h"
#include "platforms/tarpon/tflite/delegate_data.h"
#include "platforms/tarpon/tflite/tflite_flatbuffer_compiler.h"
#include "util/status_macros.h"

namespace platforms::tarpon::tflite {
namespace {

// Closes the descriptor handed to the compile service once the call is over, on every path: the
// client library reads it but does not take it over.
class ScopedFd {
 public:
  explicit ScopedFd(int fd = -1) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Names a model without a token by its content.
void NameByContent(const uint8_t* data, size_t size, GraphCompilerDelegateData& delegate_data) {
  ::tarpon::corvax_service::CompilerServiceOptions& options =
      *delegate_data.compiler_service_options_;
  const std::string fingerprint =
      absl::StrCat(util::Fingerprint64(reinterpret_cast<const char*>(data), size));
  options.set_model_token(fingerprint);
  delegate_data.model_token_ = absl::StrCat("TOKEN_", fingerprint);
  options.set_plaintext_model_token(delegate_data.model_token_);
}

// A descriptor of a shared-memory copy of the flatbuffer.
absl::StatusOr<int> ShareFlatbuffer(const uint8_t* data, size_t size, const std::string& name) {
  VORA_ASSIGN_OR_RETURN(const std::unique_ptr<SharedMemory> memory,
                        SharedMemory::Create(name, size));
  std::memcpy(memory->address, data, size);
  const int duplicate = dup(memory->fd);
  if (duplicate < 0) {
    return LoggedError(absl::StatusCode::kInternal,
                       absl::StrCat("Failed to dup input tflite fd: ", std::strerror(errno)));
  }
  return duplicate;
}

}  // namespace

absl::StatusOr<std::unique_ptr<DelegateOpData>> RemoteTfliteFlatbufferCompiler::Compile(
    const uint8_t* data, size_t size, GraphCompilerDelegateData* delegate_data) {
  ::tarpon::corvax_service::CompilerServiceOptions request =
      *delegate_data->compiler_service_options_;
  int fd = -1;
  if (size != 0) {
    if (delegate_data->compiler_service_options_->model_token().empty())
      NameByContent(data, size, *delegate_data);
    request = *delegate_data->compiler_service_options_;
    VORA_ASSIGN_OR_RETURN(fd, ShareFlatbuffer(data, size, request.model_token()));
  } else {
    request.set_enum_option_6(::tarpon::corvax_service::ENUM_OPTION_6_LOOKUP_BY_TOKEN);
  }
  const ScopedFd input(fd);
  VORA_ASSIGN_OR_RETURN(CorvaxClientWrapper * client, RemoteCorvaxClientWrapper::Get());
  VORA_ASSIGN_OR_RETURN(const CompileResult result,
                        client->CompileSubgraphFlatbuffer(input.get(), size, request));
  absl::StatusOr<std::unique_ptr<MappedMemory>> mapping =
      MappedMemory::Create(result.fd, result.size);
  if (!mapping.ok()) {
    close(result.fd);
    return util::AddSourceLocation(mapping.status());
  }
  return std::make_unique<DelegateOpMmapData>(*std::move(mapping));
}

absl::StatusOr<int> RemoteTfliteFlatbufferCompiler::GetClientVersion(int* minor) {
  VORA_ASSIGN_OR_RETURN(CorvaxClientWrapper * client, RemoteCorvaxClientWrapper::Get());
  return client->GetCorvaxClientVersion(minor);
}

}  // namespace platforms::tarpon::tflite
