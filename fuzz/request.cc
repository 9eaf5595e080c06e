// Requests on the default road, whose frames and maps are given by address.
#include <cstddef>
#include <cstdint>
#include <limits>

#include "request_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const SaliencyHandle runner =
      vora::fuzz::ServingRunner(SaliencyOptions{false, 0}, vora::fuzz::Road::kAddresses);
  vora::fuzz::RunFuzzedRequest(runner, data, size, std::numeric_limits<int>::max());
  return 0;
}
