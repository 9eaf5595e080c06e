// Requests on the DSP runner's road, which also takes frames and maps by descriptor, and scores
// only the first region of interest.
#include <cstddef>
#include <cstdint>

#include "request_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const SaliencyHandle runner =
      vora::fuzz::ServingRunner(SaliencyOptions{true, 5}, vora::fuzz::Road::kDescriptors);
  vora::fuzz::RunFuzzedRequest(runner, data, size, 1);
  return 0;
}
