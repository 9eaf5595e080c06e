/*
 * Assigns fixed values field by field, so a change to the options struct's own defaults does not
 * reach the fields set here. Among the switches that pick a backend, use_gpu, use_nnapi and
 * use_xnnpack are off and use_tarpon_delegate is on. The thread name and the model token are fixed
 * too, so engines built from these options share them.
 */
#include "vora/af/saliency/saliency_engine_options.h"

namespace vora::af {

lensform::TfLiteInferenceEngineOptions MakeSaliencyEngineOptions() {
  lensform::TfLiteInferenceEngineOptions options;
  options.use_gpu = false;
  options.gpu_precision_loss_allowed = true;
  options.gpu_use_texture = false;
  options.use_corvax_custom_op = false;
  options.use_nnapi = false;
  options.gpu_try_opencl = false;
  options.use_xnnpack = false;
  options.map_model_file = false;
  options.num_cpu_threads = 0;
  options.thread_name = "af_sal_infer";
  options.use_tarpon_delegate = true;
  options.tarpon_request_priority = 3;
  options.compile_service_option_11 = 2;
  options.tarpon_power_state = 0;
  options.gpu_opencl_priority_3 = false;
  options.tensor_memory_mode = 0;
  options.model_token = "af_saliency_model";
  options.use_signature = false;
  options.signature_key = "serving_default";
  options.log_memory_usage = false;
  options.quantized_io_mode = 0;
  options.num_dispatcher_threads = 1;
  options.allocate_on_init = true;
  return options;
}

}  // namespace vora::af
