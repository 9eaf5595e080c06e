// A host for fuzzed requests: it points their frame, map and descriptors at buffers and memory
// files of its own, of the sizes that each request gives, and runs them through the library's C
// functions. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vora/af/saliency/c_api.h"

namespace vora::fuzz {

enum class Road { kAddresses, kDescriptors };

// A runner created with `options`, proven to serve a frame whose buffers are given on `road`: the
// process ends when it does not, so that a fuzzer never runs on a runner other than the one meant.
// Destroyed at exit.
SaliencyHandle ServingRunner(SaliencyOptions options, Road road);

// Runs `size` bytes at `data` as a request. Bytes that do not parse must be refused; a request that
// is served must have a reply that parses, with two boxes and one for each region asked, up to
// `scored_regions`, and a whole map of values in [0, 1]. Anything else ends the process.
void RunFuzzedRequest(SaliencyHandle runner, const uint8_t* data, size_t size, int scored_regions);

}  // namespace vora::fuzz
