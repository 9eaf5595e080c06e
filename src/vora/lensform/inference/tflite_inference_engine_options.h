#pragma once

#include <cstdint>
#include <string>

namespace lensform {

// How an engine runs its model. Copied whole into the engine.
struct TfLiteInferenceEngineOptions {
  // The GPU delegate, when the accelerator delegate is off.
  bool use_gpu = false;
  bool gpu_precision_loss_allowed = false;  // Of the OpenGL delegate.
  bool gpu_use_texture = false;             // The OpenGL delegate prefers textures to buffers.
  // The model carries the accelerator's precompiled operator; implies quantized I/O unless
  // quantized_io_mode says otherwise, and is required by map_model_file.
  bool use_corvax_custom_op = false;
  bool use_nnapi = false;
  // Try OpenCL before OpenGL. Cleared when OpenCL fails, so that afterwards it tells which GPU
  // delegate is in use.
  bool gpu_try_opencl = false;
  bool use_xnnpack = false;
  // The bytes given to Init are the path of a model file to map.
  bool map_model_file = false;
  int32_t num_cpu_threads = 0;            // Interpreter threads when 1 or more.
  std::string thread_name;                // Of the dispatcher's worker, and prefix of every label.
  bool use_tarpon_delegate = false;       // The neural accelerator; wins over the GPU.
  int32_t tarpon_request_priority = 0;    // When nonzero, the accelerator's request priority.
  int32_t compile_service_option_11 = 0;  // When nonzero, passed to the compile service.
  int32_t tarpon_power_state = 0;         // When nonzero, the accelerator's power state.
  bool gpu_opencl_priority_3 = false;     // OpenCL inference priority 3 instead of 2.
  int32_t tensor_memory_mode = 0;  // 2: inputs and outputs in memory shared with the accelerator.
  std::string model_token;         // When not empty, names the model to the compile service.
  bool use_signature = false;      // Address tensors through the signature of signature_key.
  std::string signature_key;
  bool log_memory_usage = false;  // Around every run.
  // 0: quantized I/O exactly when use_corvax_custom_op is set; 1: float; else quantized.
  int32_t quantized_io_mode = 0;
  uint8_t num_dispatcher_threads = 1;  // 0 runs everything on the calling thread.
  bool allocate_on_init = true;
};

// Whether the model's inputs and outputs are 8-bit quantized.
inline bool HasQuantizedIo(const TfLiteInferenceEngineOptions& options) {
  return options.quantized_io_mode == 0 ? options.use_corvax_custom_op
                                        : options.quantized_io_mode != 1;
}

}  // namespace lensform
