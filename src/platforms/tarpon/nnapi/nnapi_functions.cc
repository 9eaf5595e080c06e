#include "platforms/tarpon/nnapi/nnapi_functions.h"

#include <dlfcn.h>

#include <cstdio>

#include "base/stringprintf.h"
#include "util/status.h"

namespace platforms::tarpon::nnapi {
namespace {

constexpr char kLibrary[] = "libneuralnetworks.so";

void* LibraryHandle() {
  static void* const handle = [] {
    void* opened = dlopen(kLibrary, RTLD_LAZY);
    if (opened == nullptr)
      std::fprintf(stderr, "nnapi error: unable to open library %s\n", kLibrary);
    return opened;
  }();
  return handle;
}

}  // namespace

void* LoadNnapiFunction(const char* name) {
  void* const handle = LibraryHandle();
  void* const function = handle != nullptr ? dlsym(handle, name) : nullptr;
  if (function == nullptr) std::fprintf(stderr, "nnapi error: unable to open function %s\n", name);
  return function;
}

namespace functions {
#define VORA_NNAPI_DEFINE(name)                                                         \
  name##_fn name() {                                                                    \
    static const auto function = reinterpret_cast<name##_fn>(LoadNnapiFunction(#name)); \
    return function;                                                                    \
  }
VORA_NNAPI_FUNCTIONS(VORA_NNAPI_DEFINE)
#undef VORA_NNAPI_DEFINE
}  // namespace functions

absl::Status NnapiResultToStatus(int code) {
  switch (code) {
    case ANEURALNETWORKS_NO_ERROR:
      return absl::OkStatus();
    case ANEURALNETWORKS_OUT_OF_MEMORY:
      return util::ResourceExhaustedError("Out of memory.");
    case ANEURALNETWORKS_INCOMPLETE:
      return util::FailedPreconditionError("Incomplete.");
    case ANEURALNETWORKS_UNEXPECTED_NULL:
      return util::InvalidArgumentError("Unexpected null.");
    case ANEURALNETWORKS_BAD_DATA:
      return util::InvalidArgumentError("Bad Data.");
    case ANEURALNETWORKS_OP_FAILED:
      return util::InternalError("Op failed.");
    case ANEURALNETWORKS_BAD_STATE:
      return util::FailedPreconditionError("Bad state.");
    case ANEURALNETWORKS_UNMAPPABLE:
      return util::InvalidArgumentError("Unmappable file descriptor.");
    case ANEURALNETWORKS_OUTPUT_INSUFFICIENT_SIZE:
      return util::InvalidArgumentError("Insufficient buffer size.");
    case ANEURALNETWORKS_UNAVAILABLE_DEVICE:
      return util::UnavailableError("Device Unavailable.");
    default:
      return util::UnknownError(StringPrintf("NNAPI status code %d.", code));
  }
}

absl::Status MissingFunctionError(const char* name) {
  return util::UnavailableError(StringPrintf("NNAPI has no function %s.", name));
}

}  // namespace platforms::tarpon::nnapi
