// A compile-service client that lacks the operator-filter version, for testing the client wrapper:
// it hands out a descriptor of /dev/null, fails every compilation with code 13, and its text tells
// whether the options arrived.
#include <fcntl.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platforms/tarpon/corvax_service/compiler_service_options.pb.h"
#include "platforms/tarpon/corvax_service/corvax_client_api.h"

extern "C" {

__attribute__((visibility("default"))) int GetCorvaxFd(int* fd) {
  *fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  return *fd >= 0 ? 0 : errno;
}

__attribute__((visibility("default"))) int CompileSubgraphFlatbuffer(int, uint64_t size,
                                                                     const uint8_t* options,
                                                                     uint64_t options_size, int*,
                                                                     uint64_t*, char** error) {
  tarpon::corvax_service::CompilerServiceOptions parsed;
  if (!parsed.ParseFromArray(options, static_cast<int>(options_size))) return 3;
  // A model of one byte fails without a text.
  if (size != 1)
    *error = strdup(("cannot compile for chip " + std::to_string(parsed.chip())).c_str());
  return 13;
}

__attribute__((visibility("default"))) int GetCorvaxClientVersion(int* minor) {
  *minor = 1;
  return 3;
}

}  // extern "C"
