/*
 * Builds and tears down an engine around one TensorFlow Lite model. Init turns the given bytes, or
 * a mapped file, into a model, then an interpreter, tensor maps, delegates and tensor memory; the
 * first step that fails ends it, and what was built by then stays until the destructor. GPU set-up
 * and tear-down are sent to the dispatcher while the caller waits. InitWithCacheFile wraps Init to
 * feed in an OpenCL program cache from disk and write the new one back.
 */
#include "vora/lensform/inference/tflite_inference_engine.h"

#include <optional>
#include <utility>

#include "absl/base/no_destructor.h"
#include "absl/base/thread_annotations.h"
#include "absl/log/log.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "file/base/path.h"
#include "tensorflow/lite/delegates/gpu/cl/gpu_api_delegate.h"
#include "tensorflow/lite/delegates/nnapi/nnapi_delegate.h"
#include "tensorflow/lite/delegates/xnnpack/xnnpack_delegate.h"
#include "tensorflow/lite/interpreter_builder.h"
#include "tensorflow/lite/kernels/register.h"
#include "tflite/operations/custom_operations.h"
#include "util/status.h"
#include "util/status_builder.h"
#include "vora/base/file_util.h"
#include "vora/base/hardware.h"
#include "vora/base/memory_usage.h"
#include "vora/lensform/utils/logging_error_reporter.h"

namespace lensform {
namespace {

// Equal limits and an infinite idle timeout keep the set of threads fixed. With one thread, every
// task therefore runs on the same thread, which a GPU context that is current there depends on.
vora::ThreadPoolDispatcher::Options DispatcherOptions(const TfLiteInferenceEngineOptions& options) {
  return {.min_threads = options.num_dispatcher_threads,
          .max_threads = options.num_dispatcher_threads,
          .idle_timeout = absl::InfiniteDuration(),
          .thread_options = {.name = options.thread_name}};
}

// The one model file that the process maps for the accelerator's operator, kept to its end.
class MappedModelFile {
 public:
  static MappedModelFile& Get() {
    static absl::NoDestructor<MappedModelFile> file;
    return *file;
  }

  // The bytes of `path`; an error when mapping failed or another file is mapped already.
  absl::StatusOr<absl::Span<const uint8_t>> Map(const std::string& path) {
    // The mapping is shared by the engines of the process, which may be initialized on different
    // threads.
    const absl::MutexLock lock(&mutex_);
    if (!bytes_.has_value()) {
      path_ = path;
      // A failure is stored as well and not retried: if mapping "a" fails, a second call for "a"
      // returns the same error, and a call for "b" is told that another file is mapped.
      bytes_ = MapAcceleratorModelFile(path);
    } else if (path != path_) {
      return util::AlreadyExistsError("The process has mapped another model file: " + path_);
    }
    return *bytes_;
  }

 private:
  absl::Mutex mutex_;
  std::string path_ ABSL_GUARDED_BY(mutex_);
  std::optional<absl::StatusOr<absl::Span<const uint8_t>>> bytes_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace

TfLiteInferenceEngine::TfLiteInferenceEngine(const TfLiteInferenceEngineOptions& options)
    : options_(options),
      dispatcher_(std::make_unique<vora::ThreadPoolDispatcher>(DispatcherOptions(options))) {
  input_tensor_ids_.max_load_factor(1.0f);
  output_tensor_ids_.max_load_factor(1.0f);
}

TfLiteInferenceEngine::~TfLiteInferenceEngine() {
  ProgressReporter* stage = GlobalProgressReporter()->CreateChild(Label("Destructor"), 0.0f);
  // Runs while the delegate and the interpreter's tensors still exist, as both are gone a few
  // lines below. A failure is logged and the tear-down goes on.
  if (!FreeBufferHandles()) LOG(ERROR) << "Unable to free buffer handles.";
  // The interpreter goes before the delegates that it was given.
  interpreter_.reset();
  tarpon_delegate_.reset();
  // Waiting keeps `this` and the stage alive for the task, and the dispatcher itself is reset last
  // because this step needs it.
  dispatcher_->DispatchAndNotify([this, stage] { TearDownGpu(stage); })->WaitForNotification();
  stage->Finish();
  // The global root outlives every engine: its stages go with the engine.
  GlobalProgressReporter()->DestroyChild(stage);
  if (init_stage_ != nullptr) GlobalProgressReporter()->DestroyChild(init_stage_);

  egl_context_.reset();
  // Tensors may use these buffers as their memory, so they are released after the interpreter.
  shared_output_buffers_.clear();
  shared_input_buffers_.clear();
  dispatcher_.reset();
}

std::string TfLiteInferenceEngine::Label(absl::string_view operation) const {
  return absl::StrCat(options_.thread_name, "/TfLiteInferenceEngine::", operation);
}

bool TfLiteInferenceEngine::Init(const uint8_t* model_data, int model_size,
                                 absl::Span<const uint8_t> gpu_cache) {
  // A null allocation is refused in InitSteps, so a bad pointer or size is logged like the other
  // failures there.
  if (model_data == nullptr || model_size <= 0) return Init(nullptr, gpu_cache);
  return Init(std::make_unique<tflite::MemoryAllocation>(model_data, model_size,
                                                         DefaultLoggingErrorReporter()),
              gpu_cache);
}

bool TfLiteInferenceEngine::Init(std::unique_ptr<tflite::Allocation> allocation,
                                 absl::Span<const uint8_t> gpu_cache) {
  // An attempt that ended before a model was built may be repeated. One that failed later has left
  // model_ set and is refused here, without touching initialized_.
  if (model_ != nullptr || interpreter_ != nullptr) {
    // Delegates and bound memory of the first would be left behind.
    LOG(ERROR) << "The engine has been initialized already.";
    return false;
  }
  const std::string label = Label("Init");
  // Left by an earlier attempt that got no model; without this its stage would stay under the
  // global root.
  if (init_stage_ != nullptr) GlobalProgressReporter()->DestroyChild(init_stage_);
  init_stage_ = GlobalProgressReporter()->CreateChild(label, 0.0f);
  ProgressReporter* const stage = init_stage_;
  vora::LogMemoryUsage(label + "/Before");
  initialized_ = InitSteps(std::move(allocation), gpu_cache, stage);
  vora::LogMemoryUsage(label + "/After");
  stage->Finish();
  return initialized_;
}

bool TfLiteInferenceEngine::InitSteps(std::unique_ptr<tflite::Allocation> allocation,
                                      absl::Span<const uint8_t> gpu_cache,
                                      ProgressReporter* stage) {
  if (allocation == nullptr || !allocation->valid()) {
    LOG(ERROR) << "Invalid allocation.";
    return false;
  }
  if (!BuildModel(std::move(allocation), stage)) return false;
  if (!BuildInterpreter(stage)) return false;
  // Read after BuildInterpreter, which clears the option when the model lacks the signature key.
  if (options_.use_signature) {
    BuildTensorMapsFromSignature();
  } else {
    BuildTensorMaps();
  }
  if (!ApplyCpuDelegates()) return false;
  // Zero or a negative number leaves the interpreter's own default in place.
  if (options_.num_cpu_threads >= 1) interpreter_->SetNumThreads(options_.num_cpu_threads);
  // The accelerator takes precedence: with both options set, the GPU is not tried.
  if (options_.use_tarpon_delegate) {
    if (!ApplyAcceleratorDelegate()) return false;
  } else if (options_.use_gpu) {
    // Falls back to the CPU by itself, so it cannot fail.
    dispatcher_->DispatchAndNotify([&] { SetUpGpuDelegate(stage, gpu_cache); })
        ->WaitForNotification();
  }
  // Comes after the delegates, since they change the graph that the tensors are planned for. With
  // the option off, the caller has to call AllocateInferenceMemory before running the model.
  if (options_.allocate_on_init) {
    if (absl::Status status = AllocateInferenceMemory(); !status.ok()) {
      // The status is built for its log entry alone; the caller learns of the failure from the
      // bool.
      absl::Status(util::StatusBuilder(std::move(status)).LogError()).IgnoreError();
      return false;
    }
  }
  return true;
}

bool TfLiteInferenceEngine::BuildModel(std::unique_ptr<tflite::Allocation> allocation,
                                       ProgressReporter* stage) {
  if (options_.map_model_file) {
    // Here the allocation holds the characters of a path, not a model. Its size sets the length,
    // so no terminating zero is needed, and one counted in the size would become part of the path.
    const auto* path = static_cast<const char*>(allocation->base());
    // The result can be dropped because each failure leaves model_ null, which is checked below.
    MapModelFile(std::string(path, allocation->bytes()));
  } else {
    ProgressReporter* building = stage->CreateChild("BuildFromBuffer()", 0.0f);
    // The model takes over the allocation and reads the bytes in place.
    model_ = tflite::FlatBufferModel::BuildFromAllocation(std::move(allocation),
                                                          DefaultLoggingErrorReporter());
    building->Finish();
  }
  if (model_ == nullptr) {
    LOG(ERROR) << "Could not create TFLite model from byte array.";
    return false;
  }
  return true;
}

bool TfLiteInferenceEngine::MapModelFile(const std::string& path) {
  if (!options_.use_corvax_custom_op || !vora::IsPeltaOrQuoin()) {
    LOG(ERROR) << "File mapping is only implemented for KEL custom op and can only be used on "
                  "nimbo4.";
    return false;
  }
  LOG(INFO) << "Kel mmap from file  " << path;
  const absl::StatusOr<absl::Span<const uint8_t>> bytes = MappedModelFile::Get().Map(path);
  if (absl::IsAlreadyExists(bytes.status())) {
    LOG(ERROR) << bytes.status().message();
    return false;
  }
  if (!bytes.ok()) {
    LOG(INFO) << "Mmap failed";
    return false;
  }
  // The model refers to the mapped bytes without copying them. They stay mapped to the end of the
  // process, so the local span may go.
  model_ = tflite::FlatBufferModel::BuildFromBuffer(reinterpret_cast<const char*>(bytes->data()),
                                                    bytes->size(), DefaultLoggingErrorReporter());
  return model_ != nullptr;
}

bool TfLiteInferenceEngine::BuildInterpreter(ProgressReporter* stage) {
  tflite::ops::builtin::BuiltinOpResolver resolver;
  // A virtual call, so a subclass can add operators of its own. The resolver must be complete
  // before the builder looks up the model's operators in it.
  AddCustomOps(&resolver);
  if (HasQuantizedIo(options_) && !vora::IsPeltaOrQuoin()) {
    LOG(ERROR) << "Don't run quantized model without efficient hardware.";
    return false;
  }
  if (options_.use_corvax_custom_op) {
    const TfLiteRegistration* registration = AcceleratorCustomOpRegistration();
    if (registration == nullptr) {
      LOG(ERROR) << "The accelerator's custom operator is not available.";
      return false;
    }
    resolver.AddCustom("corvax-custom-op", registration, 1);
  }

  ProgressReporter* building = stage->CreateChild("InterpreterBuilder", 0.0f);
  // The builder reads the first subgraph without looking.
  const auto* subgraphs = model_->GetModel()->subgraphs();
  if (subgraphs != nullptr && subgraphs->size() > 0) {
    tflite::InterpreterBuilder(*model_, resolver)(&interpreter_);
  }
  // Reached both when the model has no subgraph and when the builder failed.
  if (interpreter_ == nullptr) {
    building->Finish();
    LOG(ERROR) << "Failed to construct interpreter.";
    return false;
  }
  if (options_.use_signature) {
    signature_runner_ = interpreter_->GetSignatureRunner(options_.signature_key.c_str());
    if (signature_runner_ == nullptr) {
      LOG(ERROR) << "Interpreter does not contain given signature key: \"" << options_.signature_key
                 << ".\" Defaulting to inference without signatures.";
      // Not an error for Init: clearing the option in the engine's own copy makes the tensor maps
      // and the allocation use the interpreter's primary graph instead.
      options_.use_signature = false;
    }
  }
  building->Finish();
  return true;
}

bool TfLiteInferenceEngine::ApplyCpuDelegates() {
  if (options_.use_xnnpack) {
    TfLiteXNNPackDelegateOptions xnnpack = TfLiteXNNPackDelegateOptionsDefault();
    // Four threads stay 4, while 1, 0 or a negative number becomes 0, which makes XNNPACK run
    // without a thread pool.
    xnnpack.num_threads = options_.num_cpu_threads > 1 ? options_.num_cpu_threads : 0;
    // Added to the default flags, so that unsigned 8-bit quantized operators are taken too.
    xnnpack.flags |= TFLITE_XNNPACK_DELEGATE_FLAG_QU8;
    tflite::Interpreter::TfLiteDelegatePtr delegate(TfLiteXNNPackDelegateCreate(&xnnpack),
                                                    TfLiteXNNPackDelegateDelete);
    // Ownership moves to the interpreter, which deletes the delegate, so the engine keeps no
    // pointer to it.
    if (interpreter_->ModifyGraphWithDelegate(std::move(delegate)) != kTfLiteOk) {
      LOG(ERROR) << "Failed to modify graph with XNNPack delegate.";
      return false;
    }
  }
  if (options_.use_nnapi) {
    // Passed as a plain pointer to a shared instance, which the interpreter does not delete.
    if (interpreter_->ModifyGraphWithDelegate(tflite::NnApiDelegate()) != kTfLiteOk) {
      LOG(ERROR) << "Failed to modify graph with NNAPI delegate.";
      return false;
    }
  }
  return true;
}

bool TfLiteInferenceEngine::ApplyAcceleratorDelegate() {
  LOG(INFO) << "Trying to set a Tarpon KEL delegate.";
  absl::StatusOr<std::unique_ptr<AcceleratorOptions>> defaults =
      DefaultAcceleratorOptions({.request_priority = options_.tarpon_request_priority,
                                 .compile_service_option_11 = options_.compile_service_option_11,
                                 .power_state = options_.tarpon_power_state,
                                 .model_token = options_.model_token});
  if (!defaults.ok()) {
    LOG(ERROR) << "Failed to create tarpon delegate options: "
               << util::StatusToString(defaults.status());
    return false;
  }
  tarpon_options_ = *std::move(defaults);
  absl::StatusOr<std::unique_ptr<AcceleratorDelegate>> delegate =
      CreateAcceleratorDelegate(*tarpon_options_);
  if (!delegate.ok()) {
    LOG(ERROR) << "Failed to create tarpon delegate: " << util::StatusToString(delegate.status());
    return false;
  }
  // Stored before the graph is modified, because the interpreter gets a plain pointer. The
  // delegate must outlive the interpreter even when the modification fails and Init returns false.
  tarpon_delegate_ = *std::move(delegate);
  if (interpreter_->ModifyGraphWithDelegate(tarpon_delegate_->tflite_delegate()) != kTfLiteOk) {
    LOG(ERROR) << "Failed to modify graph.";
    return false;
  }
  return true;
}

bool TfLiteInferenceEngine::InitWithCacheFile(const uint8_t* model_data, int model_size,
                                              absl::string_view cache_path) {
  const std::string path(cache_path);
  const absl::StatusOr<std::string> cache = vora::ReadFileToString(path);
  bool success;
  // An unreadable file, as on a first run, is no failure: the engine starts with an empty cache
  // and the file is written below.
  if (!cache.ok()) {
    success = Init(model_data, model_size, {});
    LOG(INFO) << "Initialized without cache with success=" << success;
  } else {
    const auto* bytes = reinterpret_cast<const uint8_t*>(cache->data());
    // The span points into `cache`, which lives until this method returns, longer than Init needs
    // it.
    success = Init(model_data, model_size, absl::MakeConstSpan(bytes, cache->size()));
    LOG(INFO) << "Initialized from cache file " << path << " with success=" << success;
  }
  // The accelerator has no OpenCL programs to store, so the file is left as it is.
  if (options_.use_tarpon_delegate) return success;
  if (path.empty()) {
    LOG(INFO) << "No cache path provided, done initializing with success=" << success;
    return success;
  }
  const absl::Span<const uint8_t> serialized = SerializeCache();
  if (!success) return false;
  // Having nothing to store, as on the CPU or with OpenGL, counts as success and leaves an
  // existing file untouched.
  if (serialized.empty()) return true;
  // For "/a/b/cache.bin" the directory "/a/b" is made first, and the write is skipped when that
  // fails. The result is then false although the engine itself is initialized and usable.
  const bool written = vora::RecursivelyCreateDirectory(std::string(file::Dirname(path))).ok() &&
                       vora::WriteStringToFile(path, serialized.data(), serialized.size()).ok();
  LOG(INFO) << "Updated cache with success=" << written;
  return written;
}

bool TfLiteInferenceEngine::IsInitialized() const {
  if (!initialized_ || model_ == nullptr || interpreter_ == nullptr) return false;
  if (!options_.use_tarpon_delegate || tarpon_delegate_ != nullptr) return true;
  LOG(ERROR) << "Tarpon delegate was not initialized correctly.";
  return false;
}

absl::Span<const uint8_t> TfLiteInferenceEngine::SerializeCache() {
  if (gpu_delegate_ == nullptr) {
    LOG(ERROR) << "Delegate not initialized, cannot serialize cache data.";
    return {};
  }
  // With a GPU delegate present, this option tells which kind it is.
  if (!options_.gpu_try_opencl) {
    LOG(ERROR) << "Cannot serialize OpenGL kernel cache data; works only with OpenCL delegate.";
    return {};
  }
  size_t size = 0;
  const uint8_t* data = nullptr;
  // A delegate that took no node has nothing built that could be serialized, and crashes when
  // asked for it.
  if (!GpuDelegateTookNodes() ||
      !TfLiteGpuDelegateGetSerializedBinaryCache(gpu_delegate_, &size, &data)) {
    LOG(ERROR) << "Could not get serialized kernel cache data.";
    return {};
  }
  return absl::MakeConstSpan(data, size);
}

void TfLiteInferenceEngine::AddCustomOps(tflite::MutableOpResolver* resolver) {
  // The names and the version must equal those stored in the model file, or the operator is not
  // found.
  resolver->AddCustom("MaxPoolingWithArgmax2D",
                      tflite::operations::RegisterMaxPoolingWithArgmax2D(), 1);
  resolver->AddCustom("MaxUnpooling2D", tflite::operations::RegisterMaxUnpooling2D(), 1);
  resolver->AddCustom("Convolution2DTransposeBias",
                      tflite::operations::RegisterConvolution2DTransposeBias(), 1);
}

absl::Status TfLiteInferenceEngine::AllocateInferenceMemory() {
  const ScopedProgressReporter reporter("AllocateInferenceMemory");
  // A signature may name a subgraph other than the primary one.
  const TfLiteStatus allocated = signature_runner_ != nullptr && options_.use_signature
                                     ? signature_runner_->AllocateTensors()
                                     : interpreter_->AllocateTensors();
  if (allocated != kTfLiteOk) return util::InternalError("Failed to allocate tensors.");
  // Shared tensors are tried in mode 2 alone, once the default allocation has succeeded. If they
  // cannot be applied, the call still returns OK.
  if (options_.tensor_memory_mode == 2 && !ApplySharedTensors()) {
    LOG(WARNING) << "Failed to apply shared tensors for KEL. Falling back to default tensors.";
  }
  inference_memory_allocated_ = true;
  return absl::OkStatus();
}

}  // namespace lensform
