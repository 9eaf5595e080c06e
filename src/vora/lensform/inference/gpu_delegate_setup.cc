// The GPU delegate's set-up and tear-down, both run on the dispatcher thread so that its EGL
// context stays on the thread that invokes.
#include "absl/log/log.h"
#include "tensorflow/lite/delegates/gpu/cl/gpu_api_delegate.h"
#include "tensorflow/lite/delegates/gpu/delegate_options.h"
#include "tensorflow/lite/delegates/gpu/gl_delegate.h"
#include "vora/gpu/egl/egl_display.h"
#include "vora/lensform/inference/tflite_inference_engine.h"

// The OpenGL delegate that we use is marked deprecated.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace lensform {
namespace {

vora::EglContextOptions InferenceContextOptions() {
  return {.api = EGL_OPENGL_ES_API,
          .make_current = false,
          .debug = false,
          .no_error = false,
          .no_config = true,
          .major_version = 3,
          .minor_version = 2,
          .priority = -1,
          .share_context = nullptr};
}

}  // namespace

void TfLiteInferenceEngine::SetUpGpuDelegate(ProgressReporter* stage,
                                             absl::Span<const uint8_t> gpu_cache) {
  if (options_.gpu_try_opencl && TryOpenClDelegate(stage, gpu_cache)) return;
  SetUpOpenGlDelegate(stage);
}

bool TfLiteInferenceEngine::TryOpenClDelegate(ProgressReporter* stage,
                                              absl::Span<const uint8_t> gpu_cache) {
  LOG(INFO) << "Trying to set an OpenCL GPU delegate.";
  TfLiteGpuDelegateOptions_New opencl = {};
  opencl.compile_options.precision_loss_allowed = 1;
  opencl.compile_options.inference_priority = options_.gpu_opencl_priority_3
                                                  ? TFLITE_GPU_INFERENCE_PRIORITY_MIN_MEMORY_USAGE
                                                  : TFLITE_GPU_INFERENCE_PRIORITY_MIN_LATENCY;
  opencl.egl_display = EGL_NO_DISPLAY;
  opencl.egl_context = EGL_NO_CONTEXT;
  opencl.serialized_binary_cache_data = gpu_cache.data();
  opencl.serialized_binary_cache_size = gpu_cache.size();
  gpu_delegate_ = TfLiteGpuDelegateCreate_New(&opencl);

  ProgressReporter* applying = stage->CreateChild("ModifyGraphWithDelegate()", 0.0f);
  const bool applied = interpreter_->ModifyGraphWithDelegate(gpu_delegate_) == kTfLiteOk;
  if (!applied) {
    LOG(ERROR) << "Failed to set OpenCL GPU delegate. Falling back to OpenGL delegate.";
    TfLiteGpuDelegateDelete_New(gpu_delegate_);
    gpu_delegate_ = nullptr;
    options_.gpu_try_opencl = false;
  }
  applying->Finish();
  return applied;
}

void TfLiteInferenceEngine::SetUpOpenGlDelegate(ProgressReporter* stage) {
  LOG(INFO) << "Trying to set an OpenGL GPU delegate.";
  ProgressReporter* creating = stage->CreateChild("create_egl_context", 0.0f);
  egl_context_ = std::make_unique<vora::EglContext>(vora::InitializeDefaultEglDisplay(),
                                                    InferenceContextOptions());
  if (!egl_context_->MakeCurrent()) {
    LOG(ERROR) << "Unable to make egl context current, this is surprising since we just created "
                  "it in this thread.";
  }
  creating->Finish();

  TfLiteGpuDelegateOptions opengl = TfLiteGpuDelegateOptionsDefault();
  opengl.compile_options.precision_loss_allowed = options_.gpu_precision_loss_allowed;
  if (options_.gpu_use_texture) {
    LOG(INFO) << "Using kGpuObjectTypeTexture.";
    opengl.compile_options.preferred_gl_object_type = TFLITE_GL_OBJECT_TYPE_TEXTURE;
  } else {
    opengl.compile_options.preferred_gl_object_type = TFLITE_GL_OBJECT_TYPE_BUFFER;
  }
  opengl.compile_options.dynamic_batch_enabled = 0;
  opengl.compile_options.inline_parameters = 0;
  gpu_delegate_ = TfLiteGpuDelegateCreate(&opengl);

  ProgressReporter* applying = stage->CreateChild("ModifyGraphWithDelegate", 0.0f);
  if (interpreter_->ModifyGraphWithDelegate(gpu_delegate_) != kTfLiteOk) {
    LOG(ERROR) << "Failed to set OpenGL delegate. Falling back to CPU inference.";
  }
  applying->Finish();
}

void TfLiteInferenceEngine::TearDownGpu(ProgressReporter* stage) {
  if (gpu_delegate_ != nullptr && options_.gpu_try_opencl) {
    ProgressReporter* deleting = stage->CreateChild("delete_opencl_delegate", 0.0f);
    TfLiteGpuDelegateDelete_New(gpu_delegate_);
    gpu_delegate_ = nullptr;
    deleting->Finish();
  } else if (gpu_delegate_ != nullptr) {
    if (egl_context_ != nullptr) {
      ProgressReporter* switching = stage->CreateChild("switch_gpu_delegate_egl_context", 0.0f);
      if (!egl_context_->MakeCurrent()) {
        LOG(ERROR) << "Unable to make egl context (for GPU delegate) current.";
      }
      switching->Finish();
    }
    ProgressReporter* deleting = stage->CreateChild("delete_gpu_delegate", 0.0f);
    TfLiteGpuDelegateDelete(gpu_delegate_);
    gpu_delegate_ = nullptr;
    deleting->Finish();
  }
  if (egl_context_ != nullptr) {
    ProgressReporter* resetting = stage->CreateChild("reset_egl_context", 0.0f);
    egl_context_.reset();
    resetting->Finish();
  }
}

bool TfLiteInferenceEngine::GpuDelegateTookNodes() const {
  if (interpreter_ == nullptr) return false;
  for (const int node : interpreter_->execution_plan()) {
    if (interpreter_->node_and_registration(node)->first.delegate == gpu_delegate_) return true;
  }
  return false;
}

}  // namespace lensform
