// Runs one TensorFlow Lite model, on the CPU or through a delegate: the neural accelerator, the GPU
// (OpenCL, else OpenGL ES), XNNPACK or NNAPI.
//
// Every use of the interpreter after it is built (GPU set-up, invocation, GPU tear-down) happens on
// the engine's own dispatcher thread, so that a GPU context stays on one thread; callers wait for
// it. The engine has no lock: one caller at a time. The sequence is: construct, Init once, bind
// images or take views, run, destroy.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "HalideBuffer.h"
#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "absl/types/span.h"
#include "nda/array.h"
#include "tensorflow/lite/allocation.h"
#include "tensorflow/lite/interpreter.h"
#include "tensorflow/lite/model_builder.h"
#include "tensorflow/lite/mutable_op_resolver.h"
#include "tensorflow/lite/signature_runner.h"
#include "vora/base/thread_pool_dispatcher.h"
#include "vora/gpu/egl/egl_context.h"
#include "vora/lensform/inference/accelerator_delegate.h"
#include "vora/lensform/inference/tflite_inference_engine_options.h"
#include "vora/lensform/utils/progress_reporter.h"

namespace lensform {

class TfLiteInferenceEngine {
 public:
  template <typename T>
  using Buffer = Halide::Runtime::Buffer<T, -1, 4>;
  using ImageMap = absl::flat_hash_map<std::string, Buffer<float>>;

  // Starts the dispatcher's threads.
  explicit TfLiteInferenceEngine(const TfLiteInferenceEngineOptions& options);
  // Copes with whatever a failed Init left.
  virtual ~TfLiteInferenceEngine();
  TfLiteInferenceEngine(const TfLiteInferenceEngine&) = delete;
  TfLiteInferenceEngine& operator=(const TfLiteInferenceEngine&) = delete;

  // Builds the model, the interpreter and its delegates, and allocates the tensors unless the
  // options say otherwise. `gpu_cache` is a program cache for the OpenCL delegate, possibly empty;
  // it need only live during the call. False after logging why, and IsInitialized is then false.
  // An engine is initialized once: a second call fails and changes nothing.
  bool Init(std::unique_ptr<tflite::Allocation> allocation, absl::Span<const uint8_t> gpu_cache);
  // The model is built over the bytes, which must outlive the engine. With map_model_file they are
  // the path of the model file.
  virtual bool Init(const uint8_t* model_data, int model_size, absl::Span<const uint8_t> gpu_cache);
  bool Init(const uint8_t* model_data, int model_size) { return Init(model_data, model_size, {}); }
  // Init with the OpenCL program cache from `cache_path`, which is then rewritten with the cache
  // that this initialisation produced. False also when the file cannot be written.
  virtual bool InitWithCacheFile(const uint8_t* model_data, int model_size,
                                 absl::string_view cache_path);

  // Views that write a model input in place; empty when refused (the log says why). They live
  // until the tensors are reallocated or the engine is destroyed.
  virtual Buffer<float> GetFloatInputView(const std::string& name);
  virtual Buffer<uint8_t> GetUint8InputView(const std::string& name);
  virtual Buffer<int32_t> GetInt32InputView(const std::string& name);

  virtual bool IsInitialized() const;
  // The OpenCL delegate's program cache, owned by the delegate; empty without one.
  virtual absl::Span<const uint8_t> SerializeCache();

  // Invokes the model once on the dispatcher and hands back the named outputs, in order, as views
  // of the output tensors (or float copies of quantized ones). The views show the latest run.
  // `outputs` may be null to only invoke. A failed context switch reports FAILED_PRECONDITION
  // although the outputs are delivered.
  virtual absl::Status RunOnNamedInputs(const std::vector<std::string>& output_names,
                                        std::vector<Buffer<const float>>* outputs);
  virtual absl::Status RunOnNamedInputs(const std::vector<std::string>& output_names,
                                        std::vector<Buffer<const uint8_t>>* outputs);

  // Makes the registered images the memory of their tensors.
  virtual bool BindRegisteredImages();
  virtual void AddCustomOps(tflite::MutableOpResolver* resolver);

  absl::Status AllocateInferenceMemory();

  absl::flat_hash_set<std::string> GetInputTensorNames() const;
  absl::flat_hash_set<std::string> GetOutputTensorNames() const;

  // Registers float images by tensor name and binds them; both maps must be non-empty. The images'
  // memory must stay alive and unmoved while registered; it must be aligned to 64 bytes and match
  // its tensor's shape.
  bool RegisterImages(const ImageMap& named_input_images, const ImageMap& named_output_images);
  // Invokes the model on the registered images. False when nothing is registered or the
  // invocation failed.
  bool RunOnRegisteredImages();
  void RunOnNamedInputsNoOutputViews(const std::vector<std::string>& output_names);

  const TfLiteInferenceEngineOptions& options() const { return options_; }
  const tflite::Interpreter* interpreter() const { return interpreter_.get(); }
  bool inference_memory_allocated() const { return inference_memory_allocated_; }

 private:
  std::string Label(absl::string_view operation) const;

  // Init, in steps; each false has been logged.
  bool InitSteps(std::unique_ptr<tflite::Allocation> allocation,
                 absl::Span<const uint8_t> gpu_cache, ProgressReporter* stage);
  bool BuildModel(std::unique_ptr<tflite::Allocation> allocation, ProgressReporter* stage);
  bool MapModelFile(const std::string& path);
  bool BuildInterpreter(ProgressReporter* stage);
  bool ApplyCpuDelegates();
  bool ApplyAcceleratorDelegate();

  // On the dispatcher thread.
  void SetUpGpuDelegate(ProgressReporter* stage, absl::Span<const uint8_t> gpu_cache);
  bool TryOpenClDelegate(ProgressReporter* stage, absl::Span<const uint8_t> gpu_cache);
  void SetUpOpenGlDelegate(ProgressReporter* stage);
  void TearDownGpu(ProgressReporter* stage);
  bool GpuDelegateTookNodes() const;

  // The message of a run whose context switch failed.
  static constexpr char kContextSwitchFailed[] = "Unable to make egl context current.";

  absl::Status InvokeWithoutOutputViews(const std::vector<std::string>& output_names);
  template <typename T>
  absl::Status RunOnNamedInputsImpl(const std::vector<std::string>& output_names,
                                    std::vector<Buffer<const T>>* outputs);
  template <typename T>
  void RunTask(ProgressReporter* reporter, const std::vector<std::string>& output_names,
               std::vector<Buffer<const T>>* outputs, absl::Status* result);
  template <typename T>
  absl::Status AppendOutput(const std::string& name, std::vector<Buffer<const T>>* outputs);
  TfLiteStatus InvokeInterpreter();
  TfLiteTensor* InputTensor(const std::string& name);
  const TfLiteTensor* OutputTensor(const std::string& name) const;
  template <typename T>
  Buffer<T> InputView(const std::string& name);

  void BuildTensorMaps();
  void BuildTensorMapsFromSignature();
  bool FreeBufferHandles();
  void UnbindTensors();
  // The tensor named `name` that `image` can serve as memory for, or null after logging why not.
  TfLiteTensor* TensorForImage(const std::string& name, const Buffer<float>& image, bool input);
  bool ImportAndBind(const ImageMap& images, bool inputs);
  bool SetCustomAllocations();
  bool SetCustomAllocation(const std::string& name, Buffer<float>& image, bool input);
  bool ApplySharedTensors();
  void ReleaseSharedTensors();

  using SharedArray = nda::array<float, nda::aligned_allocator<float, 64>>;
  std::unique_ptr<SharedArray> AllocateSharedTensorBuffer(const TfLiteTensor* tensor);

  std::unique_ptr<tflite::FlatBufferModel> model_;
  std::unique_ptr<tflite::Interpreter> interpreter_;
  TfLiteInferenceEngineOptions options_;
  std::unordered_map<std::string, int> input_tensor_ids_;
  std::unordered_map<std::string, int> output_tensor_ids_;
  std::unique_ptr<vora::ThreadPoolDispatcher> dispatcher_;
  tflite::SignatureRunner* signature_runner_ = nullptr;  // Owned by the interpreter.
  ImageMap named_input_images_;
  ImageMap named_output_images_;
  std::vector<std::string> output_image_names_;
  std::unique_ptr<AcceleratorOptions> tarpon_options_;
  // Applied to the interpreter, which must go first.
  std::unique_ptr<AcceleratorDelegate> tarpon_delegate_;
  std::vector<int32_t> buffer_handles_;
  // The tensors bound to those handles. The interpreter adds no tensor after Init, so they stay
  // put.
  std::vector<TfLiteTensor*> bound_tensors_;
  std::vector<std::unique_ptr<SharedArray>> shared_input_buffers_;
  std::vector<std::unique_ptr<SharedArray>> shared_output_buffers_;
  // Used and destroyed only on the dispatcher thread.
  std::unique_ptr<vora::EglContext> egl_context_;
  // OpenCL when gpu_try_opencl is still set, else OpenGL. Deleted on the dispatcher thread.
  TfLiteDelegate* gpu_delegate_ = nullptr;
  // A child of the global root, kept while the engine lives.
  ProgressReporter* init_stage_ = nullptr;
  bool inference_memory_allocated_ = false;
  bool initialized_ = false;  // By the last Init.
};

}  // namespace lensform
