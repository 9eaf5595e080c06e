// Connecting caller memory with the model's tensors: name maps, input views, registered images
// (as accelerator buffer handles or custom allocations) and tensors shared with the accelerator.
#include <cstdint>

#include "absl/log/log.h"
#include "absl/strings/str_format.h"
#include "tensorflow/lite/util.h"
#include "util/status.h"
#include "util/status_builder.h"
#include "vora/lensform/inference/tensor_view.h"
#include "vora/lensform/inference/tflite_inference_engine.h"

namespace lensform {
namespace {

// Bytes of a float image: 4 times the product of its extents.
size_t ImageBytes(const TfLiteInferenceEngine::Buffer<float>& image) {
  // The product starts at 1, so an image without dimensions counts as one element, or 4 bytes. An
  // image of 16 by 8 by 3 gives 384 elements and 1536 bytes. Strides play no part in the result.
  size_t elements = 1;
  for (int i = 0; i < image.dimensions(); ++i) elements *= image.dim(i).extent();
  return elements * sizeof(float);
}

// A dimension that the image lacks counts as extent 1, so a plain width by height image can still
// match a tensor whose last dimension is a single channel.
int Extent(const TfLiteInferenceEngine::Buffer<float>& image, int dimension) {
  return image.dimensions() > dimension ? image.dim(dimension).extent() : 1;
}

// The first condition that the image breaks as the memory of the tensor, or null.
const char* ImageMismatch(const TfLiteInferenceEngine::Buffer<float>& image,
                          const TfLiteTensor* tensor) {
  // Tensor dimensions are counted from the end, so one set of comparisons serves both ranks. A
  // tensor of {1, 8, 16, 3} needs an image with extents 16, 8 and 3, since dimension 0 of an image
  // is x. The batch extent is not compared by itself: for a float tensor with batch 2, the byte
  // check at the end refuses the image.
  const int tensor_dim = tensor->dims->size;
  const int* tensor_shape = tensor->dims->data;
  // This has to come before the other comparisons, because tensor_dim - 3 would be a negative
  // index for a tensor of fewer than three dimensions.
  if (tensor_dim != 3 && tensor_dim != 4) return "tensor_dim == 3 || tensor_dim == 4";
  if (tensor_shape[tensor_dim - 3] != Extent(image, 1)) {
    return "tensor_shape[tensor_dim - 3] == buffer.height()";
  }
  if (tensor_shape[tensor_dim - 2] != Extent(image, 0)) {
    return "tensor_shape[tensor_dim - 2] == buffer.width()";
  }
  if (tensor_shape[tensor_dim - 1] != Extent(image, 2)) {
    return "tensor_shape[tensor_dim - 1] == buffer.channels()";
  }
  // TensorFlow Lite demands this alignment of custom allocations. Images imported into the
  // accelerator pass through the same check, so both ways of binding accept the same images.
  if (reinterpret_cast<std::uintptr_t>(image.data()) % tflite::kDefaultTensorAlignment != 0) {
    return "(reinterpret_cast<std::uintptr_t>(buffer.data()) % tflite::kDefaultTensorAlignment) "
           "== 0";
  }
  // The interpreter writes the whole tensor, which the image must therefore hold.
  if (ImageBytes(image) < tensor->bytes) return "buffer bytes >= tensor->bytes";
  return nullptr;
}

}  // namespace

// Fills both maps with the interpreter's own tensor indices, which interpreter_->tensor() and
// SetCustomAllocationForTensor take directly. The maps are cleared first, so names from an earlier
// model do not survive. If two tensors share a name, the later one wins.
void TfLiteInferenceEngine::BuildTensorMaps() {
  input_tensor_ids_.clear();
  output_tensor_ids_.clear();
  for (const int index : interpreter_->inputs()) {
    const char* name = interpreter_->tensor(index)->name;
    input_tensor_ids_[name != nullptr ? name : ""] = index;
    LOG(INFO) << "Found TF lite input node: \"" << name << "\" with id " << index;
  }
  for (const int index : interpreter_->outputs()) {
    const char* name = interpreter_->tensor(index)->name;
    output_tensor_ids_[name != nullptr ? name : ""] = index;
    LOG(INFO) << "Found TF lite output node: \"" << name << "\" with id " << index;
  }
}

// The signature counterpart of BuildTensorMaps. Here an id is just a position in the signature's
// list of names, so it must never be handed to the interpreter as a tensor index. Code that uses
// these maps has to branch on use_signature first.
void TfLiteInferenceEngine::BuildTensorMapsFromSignature() {
  input_tensor_ids_.clear();
  output_tensor_ids_.clear();
  const std::vector<const char*>& inputs = signature_runner_->input_names();
  for (int i = 0; i < static_cast<int>(signature_runner_->input_size()); ++i) {
    input_tensor_ids_[inputs[i]] = i;
    LOG(INFO) << "Found TF lite input node: \"" << inputs[i] << "\" with id " << i;
  }
  const std::vector<const char*>& outputs = signature_runner_->output_names();
  for (int i = 0; i < static_cast<int>(signature_runner_->output_size()); ++i) {
    output_tensor_ids_[outputs[i]] = i;
    LOG(INFO) << "Found TF lite output node: \"" << outputs[i] << "\" with id " << i;
  }
}

// The names are copied, so the returned set stays valid when the maps are rebuilt.
absl::flat_hash_set<std::string> TfLiteInferenceEngine::GetInputTensorNames() const {
  absl::flat_hash_set<std::string> names;
  for (const auto& [name, id] : input_tensor_ids_) names.insert(name);
  return names;
}

absl::flat_hash_set<std::string> TfLiteInferenceEngine::GetOutputTensorNames() const {
  absl::flat_hash_set<std::string> names;
  for (const auto& [name, id] : output_tensor_ids_) names.insert(name);
  return names;
}

// The map decides whether the name is known, and an unknown name gives null. With a signature the
// stored id is then ignored and the tensor is fetched by name; otherwise the id is the tensor
// index.
TfLiteTensor* TfLiteInferenceEngine::InputTensor(const std::string& name) {
  const auto id = input_tensor_ids_.find(name);
  if (id == input_tensor_ids_.end() || interpreter_ == nullptr) return nullptr;
  if (options_.use_signature) return signature_runner_->input_tensor(name.c_str());
  return interpreter_->tensor(id->second);
}

// Each failure is logged and returned as a buffer without data, so a caller has to test data()
// before writing through the view.
template <typename T>
TfLiteInferenceEngine::Buffer<T> TfLiteInferenceEngine::InputView(const std::string& name) {
  if (HasQuantizedIo(options_)) {
    LOG(ERROR) << "Model operates quantized I/O, but floating point requested";
    return Buffer<T>();
  }
  TfLiteTensor* tensor = InputTensor(name);
  if (tensor == nullptr) {
    LOG(ERROR) << "Tensor name \"" << name << "\" not found in graph inputs.";
    return Buffer<T>();
  }
  const bool four_dimensional = tensor->dims->size == 4;
  // A leading batch dimension is accepted only with extent 1: {1, 8, 8, 3} goes on to the view,
  // while {2, 8, 8, 3} gives an empty buffer.
  if (four_dimensional && tensor->dims->data[0] != 1) {
    LOG(ERROR) << "Tensor is 4D, but batch dimension is not 1.";
    return Buffer<T>();
  }
  Buffer<T> view = HalideViewOfTensor<T>(tensor, four_dimensional);
  if (view.data() == nullptr) {
    LOG(ERROR) << "Tensor \"" << name << "\" of " << tensor->bytes
               << " bytes is too small for a view of its shape.";
  }
  return view;
}

TfLiteInferenceEngine::Buffer<float> TfLiteInferenceEngine::GetFloatInputView(
    const std::string& name) {
  // In this mode the model reads its input from the registered image, so the caller must write
  // there and not into the tensor's own memory. A name without a registered image falls through to
  // the tensor.
  if (options_.tensor_memory_mode == 2) {
    if (const auto image = named_input_images_.find(name); image != named_input_images_.end()) {
      return image->second;
    }
  }
  return InputView<float>(name);
}

TfLiteInferenceEngine::Buffer<uint8_t> TfLiteInferenceEngine::GetUint8InputView(
    const std::string& name) {
  return InputView<uint8_t>(name);
}

TfLiteInferenceEngine::Buffer<int32_t> TfLiteInferenceEngine::GetInt32InputView(
    const std::string& name) {
  return InputView<int32_t>(name);
}

// Replaces both sets of images and binds the new ones. The maps hold Buffers and not copies of the
// samples, so memory that a Buffer merely wraps must stay alive for as long as it is bound. When
// binding fails the new maps remain stored, and ApplySharedTensors clears them itself in that
// case.
bool TfLiteInferenceEngine::RegisterImages(const ImageMap& named_input_images,
                                           const ImageMap& named_output_images) {
  if (named_input_images.empty() || named_output_images.empty()) {
    LOG(ERROR) << "named_input_images or named_output_images shouldn't be empty in "
                  "RegisterImages.";
    return false;
  }
  named_input_images_ = named_input_images;
  named_output_images_ = named_output_images;
  return BindRegisteredImages();
}

// Binds whatever the two maps hold at the moment. Without the accelerator each image becomes the
// custom allocation of its tensor; with it, each image is imported and its tensor is pointed at
// the resulting handle.
bool TfLiteInferenceEngine::BindRegisteredImages() {
  if (interpreter_ == nullptr) {
    LOG(ERROR) << "The engine has no interpreter to bind images to.";
    return false;
  }
  // The list is rebuilt from scratch, as RunOnRegisteredImages passes it on as the outputs of the
  // run.
  output_image_names_.clear();
  for (const auto& [name, image] : named_output_images_) output_image_names_.push_back(name);
  if (!options_.use_tarpon_delegate) {
    if (!SetCustomAllocations()) {
      LOG(ERROR) << "Failed to set custom allocations.";
      return false;
    }
    return true;
  }
  // Handles of an earlier binding go first, so that the two lists describe just the current
  // images. The delegate is tested before the call because releasing handles goes through it.
  if (tarpon_delegate_ == nullptr || !FreeBufferHandles()) return false;
  if (!ImportAndBind(named_input_images_, /*inputs=*/true)) return false;
  if (!ImportAndBind(named_output_images_, /*inputs=*/false)) return false;
  // By default the interpreter copies an output from its buffer handle back to CPU memory after a
  // run. The results are read from the registered images here, so that copy is not wanted.
  if (!named_output_images_.empty()) interpreter_->SetAllowBufferHandleOutput(true);
  return true;
}

// Finds the tensor and checks the image against it for both ways of binding. The const_cast is
// needed because OutputTensor returns a const tensor, while setting a buffer handle takes a
// mutable one.
TfLiteTensor* TfLiteInferenceEngine::TensorForImage(const std::string& name,
                                                    const Buffer<float>& image, bool input) {
  TfLiteTensor* tensor = input ? InputTensor(name) : const_cast<TfLiteTensor*>(OutputTensor(name));
  if (tensor == nullptr) {
    LOG(ERROR) << "Tensor name \"" << name << "\" not found in graph "
               << (input ? "inputs." : "outputs.");
    return nullptr;
  }
  if (const char* mismatch = ImageMismatch(image, tensor); mismatch != nullptr) {
    LOG(ERROR) << "Image \"" << name << "\" cannot be bound to its tensor: " << mismatch;
    return nullptr;
  }
  return tensor;
}

// Stops at the first failure and does not undo the images already bound. They stay recorded in
// buffer_handles_ and bound_tensors_, from which FreeBufferHandles can release them later.
bool TfLiteInferenceEngine::ImportAndBind(const ImageMap& images, bool inputs) {
  for (const auto& [name, image] : images) {
    TfLiteTensor* const tensor = TensorForImage(name, image, inputs);
    if (tensor == nullptr) return false;
    const absl::StatusOr<int32_t> handle =
        tarpon_delegate_->ImportBufferByHostAddress(image.data(), ImageBytes(image));
    if (!handle.ok()) {
      LOG(ERROR) << "Failed to import buffer to Tarpon. The image \"" << name
                 << "\" was not imported: " << util::StatusToString(handle.status());
      return false;
    }
    // The handle is recorded before the attempt to bind it, so that a handle whose binding fails
    // is still freed by FreeBufferHandles.
    buffer_handles_.push_back(*handle);
    if (interpreter_->SetBufferHandle(tensor, *handle, tarpon_delegate_->tflite_delegate()) !=
        kTfLiteOk) {
      LOG(ERROR) << "Failed to bind buffer handle " << *handle << " to tensor \"" << name << "\".";
      return false;
    }
    // Only tensors that really carry a handle are listed, since UnbindTensors resets exactly
    // these.
    bound_tensors_.push_back(tensor);
  }
  return true;
}

bool TfLiteInferenceEngine::SetCustomAllocations() {
  for (auto& [name, image] : named_input_images_) {
    if (!SetCustomAllocation(name, image, /*input=*/true)) return false;
  }
  for (auto& [name, image] : named_output_images_) {
    if (!SetCustomAllocation(name, image, /*input=*/false)) return false;
  }
  return true;
}

bool TfLiteInferenceEngine::SetCustomAllocation(const std::string& name, Buffer<float>& image,
                                                bool input) {
  if (TensorForImage(name, image, input) == nullptr) return false;
  // The interpreter does not take ownership of this memory, so the image has to outlive its use by
  // the model. The size is that of the whole image, which TensorForImage has found to be no
  // smaller than the tensor.
  const TfLiteCustomAllocation allocation = {image.data(), ImageBytes(image)};
  TfLiteStatus set;
  if (options_.use_signature) {
    // Signature ids are positions in the signature, not tensor indices.
    set = input ? signature_runner_->SetCustomAllocationForInputTensor(name.c_str(), allocation)
                : signature_runner_->SetCustomAllocationForOutputTensor(name.c_str(), allocation);
  } else {
    // The lookups with at() cannot fail, because TensorForImage has just found the same name in
    // the same map.
    set = interpreter_->SetCustomAllocationForTensor(
        input ? input_tensor_ids_.at(name) : output_tensor_ids_.at(name), allocation);
  }
  if (set != kTfLiteOk) {
    LOG(ERROR) << "Failed to set custom allocation.";
    return false;
  }
  return true;
}

// Tensors are detached before their handles are freed. One failure does not stop the loop, and the
// list is emptied regardless, so a handle that could not be freed is not tried again. With nothing
// bound and no handles, the delegate is not touched and may be null.
bool TfLiteInferenceEngine::FreeBufferHandles() {
  UnbindTensors();
  if (buffer_handles_.empty()) return true;
  bool all_freed = true;
  for (const int32_t handle : buffer_handles_) {
    if (!tarpon_delegate_->FreeImportedBufferHandle(handle).ok()) {
      LOG(ERROR) << "Unable to free Tarpon buffer handle: " << handle;
      all_freed = false;
    }
  }
  buffer_handles_.clear();
  return all_freed;
}

// A tensor left on a freed handle would be run on whichever buffer the device gives that number
// next.
void TfLiteInferenceEngine::UnbindTensors() {
  // These pointers lead into the interpreter, so this must run while both the interpreter and the
  // delegate still exist. A tensor that cannot be reset is logged and dropped from the list like
  // the others.
  for (TfLiteTensor* tensor : bound_tensors_) {
    if (interpreter_->SetBufferHandle(tensor, kTfLiteNullBufferHandle,
                                      tarpon_delegate_->tflite_delegate()) != kTfLiteOk) {
      LOG(ERROR) << "Failed to unbind tensor \"" << tensor->name << "\" from its buffer handle.";
    }
  }
  bound_tensors_.clear();
}

// Null is not an error here: it tells ApplySharedTensors to leave this tensor in the interpreter's
// memory. Only float tensors of three dimensions, or of four with batch 1, get an array.
std::unique_ptr<TfLiteInferenceEngine::SharedArray>
TfLiteInferenceEngine::AllocateSharedTensorBuffer(const TfLiteTensor* tensor) {
  if (tensor->type != kTfLiteFloat32) {
    VLOG(2) << "Tensor type not supported: " << tensor->type;
    return nullptr;
  }
  const int count = tensor->dims->size;
  if (count != 3 && !(count == 4 && tensor->dims->data[0] == 1)) {
    VLOG(2) << "Tensor dimension not supported: " << count;
    return nullptr;
  }
  // Skips the batch when there is one. For {1, 8, 16, 3} the pointer advances by 4 - 3 = 1, so
  // dims[0] is the height 8, dims[1] the width 16 and dims[2] the 3 channels.
  const int* dims = tensor->dims->data + count - 3;
  return std::make_unique<SharedArray>(/*width=*/dims[1], /*height=*/dims[0],
                                       /*channels=*/dims[2]);
}

// Allocates arrays for the suitable inputs and outputs, wraps them as images and registers them
// like images of a caller. If that fails, everything is taken back and false is returned. Without
// the accelerator there is nothing to do, which counts as success.
bool TfLiteInferenceEngine::ApplySharedTensors() {
  if (!options_.use_tarpon_delegate) return true;
  ReleaseSharedTensors();
  const auto share = [this](const std::vector<int>& tensors,
                            std::vector<std::unique_ptr<SharedArray>>& arrays) {
    ImageMap images;
    for (const int index : tensors) {
      const TfLiteTensor* tensor = interpreter_->tensor(index);
      std::unique_ptr<SharedArray> array = AllocateSharedTensorBuffer(tensor);
      // A skipped tensor simply has no image. If that leaves the inputs or the outputs without a
      // single one, RegisterImages refuses the empty map and the fallback below runs.
      if (array == nullptr) continue;
      // Each entry is minimum, extent and stride, in the order x, y, channel. The strides come
      // from the array because its rows may be padded; without padding, 16 by 8 by 3 has strides
      // 3, 48 and 1.
      const halide_dimension_t shape[] = {
          {0, static_cast<int32_t>(array->width()), static_cast<int32_t>(array->shape().x.stride)},
          {0, static_cast<int32_t>(array->height()), static_cast<int32_t>(array->shape().y.stride)},
          {0, static_cast<int32_t>(array->channels()), 1}};
      // The Buffer only wraps the array's memory. The array itself is owned by the list it is
      // moved into, and moving the pointer does not move the samples.
      images.emplace(tensor->name, Buffer<float>(array->base(), 3, shape));
      arrays.push_back(std::move(array));
    }
    return images;
  };
  ImageMap inputs = share(interpreter_->inputs(), shared_input_buffers_);
  ImageMap outputs = share(interpreter_->outputs(), shared_output_buffers_);
  if (RegisterImages(inputs, outputs)) return true;

  // Nothing may keep pointing into the arrays that are about to go.
  if (!buffer_handles_.empty()) {
    // Logged before FreeBufferHandles, which empties both lists and would turn both counts into 0.
    LOG(ERROR) << "The shared tensors could not be bound: " << bound_tensors_.size()
               << " tensors go back to the interpreter's memory and " << buffer_handles_.size()
               << " buffer handles are freed.";
  }
  if (!FreeBufferHandles()) LOG(ERROR) << "Unable to free buffer handles.";
  // With the maps empty, GetFloatInputView and AppendOutput go back to the tensors and do not
  // return views of the released arrays.
  named_input_images_.clear();
  named_output_images_.clear();
  output_image_names_.clear();
  ReleaseSharedTensors();
  return false;
}

// Destroys just the arrays. Handles and registered images that refer to them are left for the
// caller to deal with.
void TfLiteInferenceEngine::ReleaseSharedTensors() {
  shared_input_buffers_.clear();
  shared_output_buffers_.clear();
}

bool TfLiteInferenceEngine::RunOnRegisteredImages() {
  if (named_input_images_.empty() || named_output_images_.empty()) {
    LOG(ERROR) << "Input or output images should be registered before RunOnRegisteredImages.";
    return false;
  }
  // No views are requested, as the results land in the registered output images.
  const absl::Status status = InvokeWithoutOutputViews(output_image_names_);
  // A failed context switch alone leaves an invocation that succeeded, on the CPU if need be.
  return status.ok() ||
         (absl::IsFailedPrecondition(status) && status.message() == kContextSwitchFailed);
}

// The outcome is visible only in the log, where InvokeWithoutOutputViews reports a failure.
void TfLiteInferenceEngine::RunOnNamedInputsNoOutputViews(
    const std::vector<std::string>& output_names) {
  InvokeWithoutOutputViews(output_names).IgnoreError();
}

absl::Status TfLiteInferenceEngine::InvokeWithoutOutputViews(
    const std::vector<std::string>& output_names) {
  const ScopedProgressReporter reporter(Label("RunOnNamedInputsNoOutputViews"));
  // The typed null pointer selects the float overload, which a bare nullptr would leave ambiguous.
  // RunTask takes null as a request to stop after the invocation, so the output names are not
  // looked up either.
  std::vector<Buffer<const float>>* const no_outputs = nullptr;
  absl::Status status = RunOnNamedInputs(output_names, no_outputs);
  if (!status.ok()) absl::Status(util::StatusBuilder(status).LogError()).IgnoreError();
  return status;
}

}  // namespace lensform
