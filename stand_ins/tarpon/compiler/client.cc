// The compile service's client library. It "compiles" a TensorFlow Lite model into an executable
// package that carries the model, after checking that an interpreter can be built and prepared over
// it. Compiled packages are kept in memory only: a token does not cover the weights, so a cache
// that outlived the process could serve a stale model.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platforms/tarpon/corvax_service/compiler_service_options.pb.h"
#include "platforms/tarpon/corvax_service/corvax_client_api.h"
#include "stand_ins/tarpon/compiler/compile.h"
#include "stand_ins/tarpon/compiler/control.h"

namespace {

// These codes follow the canonical numbering of absl::StatusCode, which the service's tests match
// against.
constexpr int kInvalidArgument = 3;
constexpr int kNotFound = 5;
constexpr int kInternal = 13;
constexpr int kEnumOption6LookUp = 2;

// Zero means that no failure is armed. A test sets it from outside and the version query clears
// it, hence the atomic.
std::atomic<int> filter_version_failure{0};

// Guards every use of Cache(), as compilations and lookups may run on different threads.
std::mutex cache_mutex;
// The map is allocated once and never destroyed, so no destructor can pull it away from a call
// that is still running while the process exits.
std::map<std::string, std::vector<uint8_t>>& Cache() {
  static auto* const cache = new std::map<std::string, std::vector<uint8_t>>;
  return *cache;
}

// The text is a strdup copy, so it outlives `text` and whoever receives it releases it with
// free(). A null `error` just drops the text.
int Fail(int code, const std::string& text, char** error) {
  if (error != nullptr) *error = strdup(text.c_str());
  return code;
}

// A sealed memfd holding `bytes`.
int Hand(const std::vector<uint8_t>& bytes, int* fd, uint64_t* size, char** error) {
  const int out = memfd_create("corvax-executable", MFD_CLOEXEC);
  if (out < 0) return Fail(kInternal, std::string("memfd_create: ") + std::strerror(errno), error);
  size_t written = 0;
  // write may accept fewer bytes than it is offered, so the loop resumes at the first byte not yet
  // taken.
  while (written < bytes.size()) {
    const ssize_t n = write(out, bytes.data() + written, bytes.size() - written);
    if (n <= 0) {
      close(out);
      return Fail(kInternal, std::string("write: ") + std::strerror(errno), error);
    }
    written += static_cast<size_t>(n);
  }
  // Writing left the offset at the end. Without the rewind, a receiver that uses read() would see
  // an empty file.
  lseek(out, 0, SEEK_SET);
  *fd = out;
  *size = bytes.size();
  return 0;
}

// Copies the model out, so the mapping can go at once. The descriptor stays open and remains the
// caller's.
bool ReadModel(int fd, uint64_t size, std::vector<uint8_t>* model) {
  void* const mapping = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (mapping == MAP_FAILED) return false;
  const auto* bytes = static_cast<const uint8_t*>(mapping);
  model->assign(bytes, bytes + size);
  munmap(mapping, size);
  return true;
}

}  // namespace

void stand_in::control::FailNextFilterVersionQuery(int code) { filter_version_failure = code; }

extern "C" {

int GetCorvaxFd(int* fd) {
  *fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  return *fd >= 0 ? 0 : errno;
}

int CompileSubgraphFlatbuffer(int model_fd, uint64_t size, const uint8_t* options,
                              uint64_t options_size, int* executable_fd, uint64_t* executable_size,
                              char** error) {
  tarpon::corvax_service::CompilerServiceOptions parsed;
  if (!parsed.ParseFromArray(options, static_cast<int>(options_size))) {
    return Fail(kInvalidArgument, "The compiler service options do not parse.", error);
  }
  // A negative descriptor or the lookup option alone is enough to select the cache. A model that
  // comes with the lookup option is not read.
  if (model_fd < 0 || parsed.enum_option_6() == kEnumOption6LookUp) {
    // The lock is held until Hand has finished, because `found->second` lives in the map and
    // another compilation under the same token would overwrite it.
    const std::lock_guard lock(cache_mutex);
    const auto found = Cache().find(parsed.model_token());
    if (found == Cache().end()) {
      return Fail(kNotFound,
                  "No executable is kept under the token \"" + parsed.model_token() + "\".", error);
    }
    return Hand(found->second, executable_fd, executable_size, error);
  }
  std::vector<uint8_t> model;
  // mmap refuses a length of zero, so an empty model is turned away before it is mapped.
  if (size == 0 || !ReadModel(model_fd, size, &model)) {
    return Fail(kInvalidArgument, "The model cannot be read.", error);
  }
  std::string refusal;
  const std::vector<uint8_t> package =
      stand_in::tarpon::CompileModel(model, parsed.model_token(), parsed.chip(), &refusal);
  if (package.empty()) return Fail(kInvalidArgument, refusal, error);
  // Without a token there is no key, so the package is returned but not kept. Compiling again
  // under a known token replaces the earlier package.
  if (!parsed.model_token().empty()) {
    const std::lock_guard lock(cache_mutex);
    Cache()[parsed.model_token()] = package;
  }
  return Hand(package, executable_fd, executable_size, error);
}

int GetConverterOpFilterVersion(int* version, char** error) {
  // Reading and clearing happen in one step, so an armed failure meets exactly one query even when
  // several race.
  if (const int code = filter_version_failure.exchange(0); code != 0) {
    return Fail(code, "The filter's version is not known.", error);
  }
  *version = 1;
  return 0;
}

// 1.1: executables can be looked up by token.
int GetCorvaxClientVersion(int* minor) {
  *minor = 1;
  return 1;
}

}  // extern "C"
