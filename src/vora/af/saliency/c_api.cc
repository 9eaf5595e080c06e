// The three exported functions: the edge where statuses become a boolean and a log line.
#include "vora/af/saliency/c_api.h"

#include <cstdlib>
#include <memory>

#include "absl/log/log.h"
#include "vora/af/saliency/runner_choice.h"
#include "vora/af/saliency/saliency_api.pb.h"
#include "vora/af/saliency/saliency_engine_options.h"

namespace {

using vora::af::SaliencyRunnerBase;

// Whether the call's arguments can be used; false after logging why.
bool CheckArguments(SaliencyHandle runner, const void* input, int input_size,
                    const SaliencyBuffer* output) {
  if (runner == nullptr) {
    LOG(ERROR) << "Cannot RunSaliency on a null runner.";
    return false;
  }
  if (output == nullptr) {
    LOG(ERROR) << "Cannot RunSaliency without an output record.";
    return false;
  }
  if (input_size < 0 || (input == nullptr && input_size > 0)) {
    LOG(ERROR) << "Cannot RunSaliency on " << input_size << " input bytes at "
               << (input == nullptr ? "null" : "an address") << ".";
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

SaliencyHandle InitializeSaliency(SaliencyOptions options) {
  return vora::af::CreateSaliencyRunner(options, vora::af::MakeSaliencyEngineOptions()).release();
}

bool RunSaliency(SaliencyHandle runner, const void* input, int input_size, SaliencyBuffer* output) {
  if (!CheckArguments(runner, input, input_size, output)) return true;
  saliency_api::SaliencyInput request;
  if (!request.ParseFromArray(input, input_size)) {
    LOG(ERROR) << "Error parsing input.";
    return true;
  }
  saliency_api::SaliencyOutput reply;
  if (static_cast<SaliencyRunnerBase*>(runner)->Run(request, &reply) != 0) {
    // The map may not have been written: no reply must look like a frame without detections.
    LOG(ERROR) << "Error processing saliency.";
    *output = {nullptr, 0};
    return true;
  }
  const size_t size = reply.ByteSizeLong();
  void* data = std::malloc(size);
  if (data == nullptr && size > 0) {
    LOG(ERROR) << "Cannot allocate " << size << " bytes for the output.";
    return true;
  }
  *output = {data, static_cast<int32_t>(size)};
  if (!reply.SerializeToArray(data, static_cast<int>(size))) {
    LOG(ERROR) << "Error serializing output.";
    return true;
  }
  return false;
}

void DestroySaliency(SaliencyHandle runner) {
  if (runner == nullptr) {
    LOG(WARNING) << "Attempting to destroy a null saliency runner.";
    return;
  }
  delete static_cast<SaliencyRunnerBase*>(runner);
}

}  // extern "C"
