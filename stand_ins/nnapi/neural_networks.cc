// NNAPI as a state machine: models are built and finished, compiled and finished, then executed.
// Its device "corvax" runs exactly one kind of model, a single vendor operation whose first input
// is an accelerator executable, and runs that executable on the accelerator runtime once per
// batch. Anything else compiles on no device, so clients must leave it to the CPU.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platforms/tarpon/api2_stable/corvax_runtime_api.h"
#include "stand_ins/nnapi/control.h"
#include "tensorflow/lite/nnapi/NeuralNetworksTypes.h"

namespace {

// Handles pass from model to compilation to execution, and each holds a plain pointer to the one
// before, so a client must keep the earlier ones alive while the later ones are in use. Building
// calls append to a model until it is finished; finishing a compilation checks the model's shape
// and registers its executable; an execution collects argument pointers and then runs them slice
// by slice. Errors come back as NNAPI result codes. The call log, the device list and the record
// of the last compilation are process-wide state behind one mutex, and the control functions read
// or change them.
constexpr int32_t kOemOperation = 10000;
constexpr int32_t kTensorOemByte = 10001;
// The same number as kOemOperation without a clash: this one is an operand type, the other an
// operation type, and the two are never compared with each other.
constexpr int32_t kOemScalar = 10000;
constexpr char kAccelerator[] = "corvax";
constexpr char kPrecompiledExtension[] = "com.orvane.corvax_precompiled";

// Guards the three variables below. It is not recursive, so nothing that holds it may call Record
// or Devices, which both lock it.
std::mutex state_mutex;
std::vector<std::string> calls;
std::vector<std::string> device_names = {kAccelerator};
stand_in::control::NnapiCompiledModel last_compilation;

void Record(const char* name) {
  const std::lock_guard lock(state_mutex);
  calls.emplace_back(name);
}

// A macro because __func__ must expand inside the caller: the log then gets the name of the NNAPI
// function, where a plain helper function would log its own name.
#define STAND_IN_RECORD() Record(__func__)

// Bytes of one element, or 0 for a type that is not known here. addOperand refuses types of size
// 0, so operands inside a model have a nonzero element size.
size_t ElementSize(int32_t type) {
  switch (type) {
    case ANEURALNETWORKS_FLOAT32:
    case ANEURALNETWORKS_INT32:
    case ANEURALNETWORKS_UINT32:
    case ANEURALNETWORKS_TENSOR_FLOAT32:
    case ANEURALNETWORKS_TENSOR_INT32:
      return 4;
    case ANEURALNETWORKS_TENSOR_QUANT16_SYMM:
    case ANEURALNETWORKS_TENSOR_FLOAT16:
    case 12:  // TENSOR_QUANT16_ASYMM
    case 15:  // FLOAT16
      return 2;
    case ANEURALNETWORKS_TENSOR_QUANT8_ASYMM:
    case ANEURALNETWORKS_BOOL:
    case ANEURALNETWORKS_TENSOR_BOOL8:
    case ANEURALNETWORKS_TENSOR_QUANT8_SYMM_PER_CHANNEL:
    case ANEURALNETWORKS_TENSOR_QUANT8_SYMM:
    case ANEURALNETWORKS_TENSOR_QUANT8_ASYMM_SIGNED:
    case kTensorOemByte:
    case kOemScalar:
      return 1;
    default:
      return 0;
  }
}

// Scalars take no dimensions, which addOperand enforces; SizeOf then skips its loop and yields
// just the element size.
bool IsScalar(int32_t type) {
  return type == ANEURALNETWORKS_FLOAT32 || type == ANEURALNETWORKS_INT32 ||
         type == ANEURALNETWORKS_UINT32 || type == ANEURALNETWORKS_BOOL || type == 15 ||
         type == kOemScalar;
}

// An operand's constant value lives either in `value` or in `memory`, and each setter clears the
// other place, so the last one set wins. An omitted optional operand is also `constant`, with an
// empty `value` and no memory.
struct Operand {
  int32_t type = 0;
  std::vector<uint32_t> dimensions;
  std::vector<uint8_t> value;                     // A constant's bytes, when given by value.
  const ANeuralNetworksMemory* memory = nullptr;  // Or its place in a memory.
  size_t memory_offset = 0;
  size_t memory_length = 0;
  bool constant = false;
};

// Bytes of an operand of fully known dimensions; nullopt when one is unknown.
std::optional<size_t> SizeOf(int32_t type, const std::vector<uint32_t>& dimensions) {
  size_t size = ElementSize(type);
  // For example, a float tensor of {2, 3} goes from 4 to 8 to 24 bytes. A dimension of 0 means
  // unknown rather than empty, hence no size at all instead of 0.
  for (const uint32_t d : dimensions) {
    if (d == 0) return std::nullopt;
    size *= d;
  }
  return size;
}

}  // namespace

struct ANeuralNetworksDevice {
  std::string name;
};

// A client's range of a mapped descriptor. `data` may lie past the start of the mapping, so the
// start and full length of the mapping are kept apart for munmap.
struct ANeuralNetworksMemory {
  uint8_t* data = nullptr;  // Inside the mapping.
  size_t size = 0;
  void* mapping = nullptr;
  size_t mapping_size = 0;
};

// Operands are named by their position in `operands`, in the order they were added; the index
// lists here and in each operation refer to those positions.
struct ANeuralNetworksModel {
  std::vector<Operand> operands;
  struct Operation {
    int32_t type;
    std::vector<uint32_t> inputs;
    std::vector<uint32_t> outputs;
  };
  std::vector<Operation> operations;
  std::vector<uint32_t> inputs;
  std::vector<uint32_t> outputs;
  // Set once inputs and outputs have been named; finishing requires it. After `finished` is set,
  // the building calls refuse the model, so compilations can rely on it not changing.
  bool identified = false;
  bool finished = false;
};

// The model and device are borrowed, while the runtime and the graph are owned. `graph` is set
// only when `runtime` is, and `device` stays null for a compilation made without one.
struct ANeuralNetworksCompilation {
  const ANeuralNetworksModel* model = nullptr;
  const ANeuralNetworksDevice* device = nullptr;
  int32_t preference = -1;
  bool finished = false;
  TarponDelegate_Device* runtime = nullptr;
  TarponApi2_Graph* graph = nullptr;

  // The graph goes first, because unregistering it needs the virtual device that is reached
  // through the runtime. This also cleans up after a compilation that failed halfway, where either
  // pointer may still be null.
  ~ANeuralNetworksCompilation() {
    if (graph != nullptr) {
      TarponApi2_Status status = TarponApi2_VirtualDevice_UnregisterGraph(
          TarponDelegate_CorvaxDevice_GetVirtualDevice(runtime), graph);
      TarponApi2_FreeStatusResource(&status);
    }
    if (runtime != nullptr) TarponDelegate_VirtualDevice_Free(runtime);
  }
};

// One run of a finished compilation. Arguments are kept by position in the model's input and
// output lists and point at the client's bytes without copying them, so those must stay valid
// until the run ends.
struct ANeuralNetworksExecution {
  struct Argument {
    bool given = false;
    uint8_t* data = nullptr;
    size_t length = 0;
    std::vector<uint32_t> dimensions;
  };
  const ANeuralNetworksCompilation* compilation = nullptr;
  std::vector<Argument> inputs;
  std::vector<Argument> outputs;
  // Set by Start and never cleared: an execution runs once, and its arguments are frozen from then
  // on.
  bool started = false;
};

// The handle to an asynchronous run. The worker thread writes `result`, so it may be read only
// after the thread has been joined.
struct ANeuralNetworksEvent {
  std::thread worker;
  int result = ANEURALNETWORKS_NO_ERROR;

  ~ANeuralNetworksEvent() {
    // Destroying a thread that is still joinable would terminate the process, so freeing an event
    // that was never waited for blocks here until its run ends.
    if (worker.joinable()) worker.join();
  }
};

namespace stand_in {

void control::SetNnapiDevices(const std::vector<std::string>& names) {
  const std::lock_guard lock(state_mutex);
  // Only the names change here; the device objects are made at the next call to Devices.
  device_names = names;
}

control::NnapiCompiledModel control::LastNnapiCompilation() {
  const std::lock_guard lock(state_mutex);
  return last_compilation;
}

std::vector<std::string> control::NnapiCalls() {
  const std::lock_guard lock(state_mutex);
  return calls;
}

void control::ResetNnapiCalls() {
  const std::lock_guard lock(state_mutex);
  // Leaves the device list and the last compilation as they are.
  calls.clear();
}

}  // namespace stand_in

namespace {

// The current devices in the order of `device_names`, made anew only when the names differ from
// those of the last call. `made` owns every device ever created, while `devices` lists just the
// present ones.
std::vector<ANeuralNetworksDevice*>& Devices() {
  // A client may keep a device after the list changes: every device lives as long as the process,
  // as NNAPI's do.
  static std::vector<std::unique_ptr<ANeuralNetworksDevice>> made;
  static std::vector<ANeuralNetworksDevice*> devices;
  const std::lock_guard lock(state_mutex);
  // The sizes are compared first because std::equal takes only the start of the second range and
  // would otherwise read past the end of a shorter one.
  if (devices.size() != device_names.size() ||
      !std::equal(
          devices.begin(), devices.end(), device_names.begin(),
          [](const ANeuralNetworksDevice* d, const std::string& n) { return d->name == n; })) {
    devices.clear();
    // A changed list gets new objects even for names that it had before. Going from {"corvax"} to
    // {"corvax", "other"} makes two devices, and a pointer to the first "corvax" still works but
    // is no longer in the list.
    for (const std::string& name : device_names) {
      made.push_back(std::make_unique<ANeuralNetworksDevice>(ANeuralNetworksDevice{name}));
      // Stays valid when `made` grows, since growing moves the owning pointers and not the devices
      // they point to.
      devices.push_back(made.back().get());
    }
  }
  return devices;
}

// What every call that builds `model` checks first: that there is a model, and that it is not yet
// finished.
int CheckBuilding(const ANeuralNetworksModel* model) {
  if (model == nullptr) return ANEURALNETWORKS_UNEXPECTED_NULL;
  return model->finished ? ANEURALNETWORKS_BAD_STATE : ANEURALNETWORKS_NO_ERROR;
}

// The same, and that `index` names one of the model's operands.
int CheckBuildingOperand(const ANeuralNetworksModel* model, int32_t index) {
  if (const int result = CheckBuilding(model); result != ANEURALNETWORKS_NO_ERROR) return result;
  // The sign is tested before the cast, which would turn a negative index into a huge one.
  if (index < 0 || static_cast<size_t>(index) >= model->operands.size())
    return ANEURALNETWORKS_BAD_DATA;
  return ANEURALNETWORKS_NO_ERROR;
}

// Whether each index names an operand that has already been added, so operands must come before
// the operations and lists that use them. A null list is fine when `count` is 0.
bool ValidIndices(const ANeuralNetworksModel& model, uint32_t count, const uint32_t* indices) {
  if (count > 0 && indices == nullptr) return false;
  for (uint32_t i = 0; i < count; ++i) {
    if (indices[i] >= model.operands.size()) return false;
  }
  return true;
}

// Whether `type`, given at execution, agrees with the operand, and the dimensions that result.
std::optional<std::vector<uint32_t>> Resolve(const Operand& operand,
                                             const ANeuralNetworksOperandType* type) {
  // Without a type the model's own dimensions apply. If one of them is unknown, SizeOf then finds
  // no size and SetArgument refuses the argument.
  if (type == nullptr) return operand.dimensions;
  if (type->type != operand.type || type->dimensionCount != operand.dimensions.size())
    return std::nullopt;
  std::vector<uint32_t> dimensions(type->dimensions, type->dimensions + type->dimensionCount);
  for (size_t d = 0; d < dimensions.size(); ++d) {
    // An unknown dimension in the model accepts what the execution gives, and a known one must
    // match. For a model operand of {0, 4}, {3, 4} is accepted and {3, 5} is not.
    if (operand.dimensions[d] != 0 && dimensions[d] != operand.dimensions[d]) return std::nullopt;
  }
  return dimensions;
}

// The common path of the four functions that set inputs and outputs. Setting the same argument
// again before the start replaces the earlier one.
int SetArgument(ANeuralNetworksExecution* execution, bool input, int32_t index,
                const ANeuralNetworksOperandType* type, uint8_t* data, size_t length) {
  if (execution == nullptr) return ANEURALNETWORKS_UNEXPECTED_NULL;
  if (execution->started) return ANEURALNETWORKS_BAD_STATE;
  const ANeuralNetworksModel& model = *execution->compilation->model;
  // `index` counts within the model's inputs or outputs, not its operands. With model inputs {1,
  // 2}, index 0 means operand 1.
  const std::vector<uint32_t>& operands = input ? model.inputs : model.outputs;
  if (index < 0 || static_cast<size_t>(index) >= operands.size()) return ANEURALNETWORKS_BAD_DATA;
  const Operand& operand = model.operands[operands[index]];
  const std::optional<std::vector<uint32_t>> dimensions = Resolve(operand, type);
  if (!dimensions) return ANEURALNETWORKS_BAD_DATA;
  const std::optional<size_t> size = SizeOf(operand.type, *dimensions);
  // The length must fit exactly: a float operand resolved to {3, 4} needs 48 bytes, with no
  // padding allowed.
  if (!size || *size != length) return ANEURALNETWORKS_BAD_DATA;
  auto& arguments = input ? execution->inputs : execution->outputs;
  arguments[index] = {true, data, length, *dimensions};
  return ANEURALNETWORKS_NO_ERROR;
}

// Whether the model has the one shape that the accelerator can run. Both the query for supported
// operations and the compilation rely on this test, so their answers about a model agree.
bool IsOemModel(const ANeuralNetworksModel& model) {
  if (model.operations.size() != 1) return false;
  const ANeuralNetworksModel::Operation& operation = model.operations[0];
  if (operation.type != kOemOperation || operation.inputs.empty()) return false;
  const Operand& executable = model.operands[operation.inputs[0]];
  if (executable.type != kTensorOemByte || !executable.constant) return false;
  // The inputs after the executable must be the model's inputs in the same order, since RunBatch
  // hands argument i to the graph's tensor i. For operation inputs {0, 1, 2} the model's inputs
  // must be {1, 2}.
  const std::vector<uint32_t> rest(operation.inputs.begin() + 1, operation.inputs.end());
  return rest == model.inputs && operation.outputs == model.outputs;
}

// The bytes stay owned by the operand or its memory. For a value held in a memory, that memory
// must therefore still exist when the model is compiled.
const uint8_t* ConstantBytes(const Operand& operand, size_t* size) {
  if (operand.memory != nullptr) {
    *size = operand.memory_length;
    return operand.memory->data + operand.memory_offset;
  }
  *size = operand.value.size();
  return operand.value.data();
}

// Turns a runtime status into a bool and frees what the status holds, on success as on failure.
// The status must not be used afterwards.
bool Succeeded(TarponApi2_Status status) {
  const bool ok = status.code == 0;
  TarponApi2_FreeStatusResource(&status);
  return ok;
}

// Registers the executable with the accelerator runtime.
int CompileOnAccelerator(ANeuralNetworksCompilation& compilation) {
  const ANeuralNetworksModel& model = *compilation.model;
  // Checked before the runtime is created, so an unsuitable model never reaches the accelerator.
  // It also guarantees the one operation and first input that the next lines index.
  if (!IsOemModel(model)) return ANEURALNETWORKS_BAD_DATA;
  size_t size = 0;
  const uint8_t* executable = ConstantBytes(model.operands[model.operations[0].inputs[0]], &size);
  if (!Succeeded(
          TarponDelegate_CreateVirtualDevice(3, false, 0, 1, nullptr, 0, &compilation.runtime))) {
    return ANEURALNETWORKS_OP_FAILED;
  }
  TarponApi2_VirtualDevice* device =
      TarponDelegate_CorvaxDevice_GetVirtualDevice(compilation.runtime);
  if (!Succeeded(TarponApi2_VirtualDevice_RegisterGraph(device, executable, size, 0, 0, 0, 0,
                                                        &compilation.graph))) {
    // Keeps the destructor from unregistering a graph that was never registered.
    compilation.graph = nullptr;
    return ANEURALNETWORKS_OP_FAILED;
  }
  // The executable is opaque to the model, so only now can its tensor counts be compared. RunBatch
  // and Run index the graph's tensors by argument and depend on this match. On a mismatch, the
  // compilation keeps the graph and its destructor releases it.
  if (TarponApi2_Graph_NumInputTensors(compilation.graph) !=
          static_cast<int>(model.inputs.size()) ||
      TarponApi2_Graph_NumOutputTensors(compilation.graph) !=
          static_cast<int>(model.outputs.size())) {
    return ANEURALNETWORKS_BAD_DATA;
  }
  return ANEURALNETWORKS_NO_ERROR;
}

// A host range as a runtime buffer that the device can reach; null on failure.
TarponApi2_Buffer* Import(TarponApi2_VirtualDevice* device, uint8_t* data, size_t size) {
  TarponApi2_Buffer* buffer = nullptr;
  if (!Succeeded(TarponApi2_BufferFactory_ImportBufferByHostAddress(
          TarponApi2_VirtualDevice_GetBufferFactory(device), nullptr, data, size, &buffer))) {
    return nullptr;
  }
  // A buffer that cannot be mapped is freed here, so the caller owns exactly what it gets back and
  // has nothing to clean up after null.
  if (!Succeeded(TarponApi2_Buffer_MapToDevice(buffer))) {
    TarponApi2_Buffer_Free(buffer);
    return nullptr;
  }
  return buffer;
}

// One batch of the executable: every argument's b-th slice of `sizes` bytes.
int RunBatch(const ANeuralNetworksExecution& execution, size_t batch) {
  const ANeuralNetworksCompilation& compilation = *execution.compilation;
  TarponApi2_VirtualDevice* device =
      TarponDelegate_CorvaxDevice_GetVirtualDevice(compilation.runtime);
  TarponApi2_Request* request = nullptr;
  if (!Succeeded(
          TarponApi2_VirtualDevice_CreateInferenceRequest(device, compilation.graph, &request))) {
    return ANEURALNETWORKS_OP_FAILED;
  }
  // Holds each imported buffer until the request is done, for freeing at the end on both success
  // and failure.
  std::vector<TarponApi2_Buffer*> buffers;
  bool ok = true;
  for (bool input : {true, false}) {
    const auto& arguments = input ? execution.inputs : execution.outputs;
    // `ok` is part of the condition so that a failure among the inputs also skips all the outputs.
    for (size_t i = 0; i < arguments.size() && ok; ++i) {
      const TarponApi2_TensorInfo* info =
          input ? TarponApi2_Graph_GetInputTensor(compilation.graph, i)
                : TarponApi2_Graph_GetOutputTensor(compilation.graph, i);
      const size_t size = TarponApi2_TensorInfo_SizeBytes(info);
      // Batches lie one after another in the argument: with a tensor of 16 bytes, batch 2 starts
      // at byte 32. Run has already checked that the argument is long enough.
      TarponApi2_Buffer* buffer = Import(device, arguments[i].data + batch * size, size);
      ok = buffer != nullptr;
      if (!ok) break;
      // Stored before it is added to the request, so it is freed even when adding it fails.
      buffers.push_back(buffer);
      ok = Succeeded(input ? TarponApi2_InferenceRequest_AddInput(request, i, buffer)
                           : TarponApi2_InferenceRequest_AddOutput(request, i, buffer));
    }
  }
  // A request with a missing argument is never submitted. Waiting here makes each batch complete
  // before the next begins, and before its buffers are freed.
  ok = ok && Succeeded(TarponApi2_VirtualDevice_Submit(device, request)) &&
       Succeeded(TarponApi2_Request_Wait(request));
  // The request goes before the buffers that it was given.
  TarponApi2_Request_Free(request);
  for (TarponApi2_Buffer* buffer : buffers) TarponApi2_Buffer_Free(buffer);
  return ok ? ANEURALNETWORKS_NO_ERROR : ANEURALNETWORKS_OP_FAILED;
}

// Every argument holds the same number of batches of its tensor.
int Run(const ANeuralNetworksExecution& execution) {
  const ANeuralNetworksCompilation& compilation = *execution.compilation;
  std::optional<size_t> batches;
  for (bool input : {true, false}) {
    const auto& arguments = input ? execution.inputs : execution.outputs;
    for (size_t i = 0; i < arguments.size(); ++i) {
      const size_t size = TarponApi2_TensorInfo_SizeBytes(
          input ? TarponApi2_Graph_GetInputTensor(compilation.graph, i)
                : TarponApi2_Graph_GetOutputTensor(compilation.graph, i));
      // The test for 0 must come first, as it protects the remainder and the division below. A
      // length that leaves part of a tensor over is refused.
      if (size == 0 || arguments[i].length % size != 0) return ANEURALNETWORKS_OP_FAILED;
      const size_t count = arguments[i].length / size;
      // With an input tensor of 16 bytes and an output tensor of 4, arguments of 64 and 16 bytes
      // both give 4 batches. An output of 12 bytes would give 3 and fail before anything runs.
      if (batches && *batches != count) return ANEURALNETWORKS_OP_FAILED;
      batches = count;
    }
  }
  for (size_t b = 0; b < batches.value_or(1); ++b) {
    // The first failure ends the run; the batches before it have already been executed.
    if (const int result = RunBatch(execution, b); result != ANEURALNETWORKS_NO_ERROR)
      return result;
  }
  return ANEURALNETWORKS_NO_ERROR;
}

// The checks shared by the blocking and the asynchronous run. A missing argument is reported
// before `started` is set, so the client can still supply it and try again.
int Start(ANeuralNetworksExecution* execution) {
  if (execution == nullptr) return ANEURALNETWORKS_UNEXPECTED_NULL;
  if (execution->started) return ANEURALNETWORKS_BAD_STATE;
  for (const auto* arguments : {&execution->inputs, &execution->outputs}) {
    for (const auto& argument : *arguments) {
      if (!argument.given) return ANEURALNETWORKS_BAD_DATA;
    }
  }
  execution->started = true;
  return ANEURALNETWORKS_NO_ERROR;
}

}  // namespace

extern "C" {

int ANeuralNetworks_getDeviceCount(uint32_t* count) {
  // Each entry point records itself before it checks anything, so refused calls appear in the log
  // too. The lock is released again before Devices takes it.
  STAND_IN_RECORD();
  if (count == nullptr) return ANEURALNETWORKS_UNEXPECTED_NULL;
  *count = static_cast<uint32_t>(Devices().size());
  return ANEURALNETWORKS_NO_ERROR;
}

// `index` follows the order given to SetNnapiDevices. The pointer stays valid for the life of the
// process, even after the list changes.
int ANeuralNetworks_getDevice(uint32_t index, ANeuralNetworksDevice** device) {
  STAND_IN_RECORD();
  if (device == nullptr) return ANEURALNETWORKS_UNEXPECTED_NULL;
  const std::vector<ANeuralNetworksDevice*>& devices = Devices();
  if (index >= devices.size()) return ANEURALNETWORKS_BAD_DATA;
  *device = devices[index];
  return ANEURALNETWORKS_NO_ERROR;
}

// The name points into the device itself, so the client must not free it; it lives as long as the
// device does.
int ANeuralNetworksDevice_getName(const ANeuralNetworksDevice* device, const char** name) {
  STAND_IN_RECORD();
  if (device == nullptr || name == nullptr) return ANEURALNETWORKS_UNEXPECTED_NULL;
  *name = device->name.c_str();
  return ANEURALNETWORKS_NO_ERROR;
}

// The same answer for every device, whatever its name, as with the version and feature level
// below.
int ANeuralNetworksDevice_getType(const ANeuralNetworksDevice* device, int32_t* type) {
  STAND_IN_RECORD();
  if (device == nullptr || type == nullptr) return ANEURALNETWORKS_UNEXPECTED_NULL;
  *type = ANEURALNETWORKS_DEVICE_ACCELERATOR;
  return ANEURALNETWORKS_NO_ERROR;
}

int ANeuralNetworksDevice_getVersion(const ANeuralNetworksDevice* device, const char** version) {
  STAND_IN_RECORD();
  if (device == nullptr || version == nullptr) return ANEURALNETWORKS_UNEXPECTED_NULL;
  *version = "1";
  return ANEURALNETWORKS_NO_ERROR;
}

int ANeuralNetworksDevice_getFeatureLevel(const ANeuralNetworksDevice* device, int64_t* level) {
  STAND_IN_RECORD();
  if (device == nullptr || level == nullptr) return ANEURALNETWORKS_UNEXPECTED_NULL;
  *level = 29;
  return ANEURALNETWORKS_NO_ERROR;
}

// True only for "corvax" with the one extension it knows. An unknown extension is a plain false
// and not an error.
int ANeuralNetworksDevice_getExtensionSupport(const ANeuralNetworksDevice* device,
                                              const char* extension, bool* supported) {
  STAND_IN_RECORD();
  if (device == nullptr || extension == nullptr || supported == nullptr)
    return ANEURALNETWORKS_UNEXPECTED_NULL;
  *supported = device->name == kAccelerator && std::string(extension) == kPrecompiledExtension;
  return ANEURALNETWORKS_NO_ERROR;
}

int ANeuralNetworksMemory_createFromFd(size_t size, int protection, int fd, size_t offset,
                                       ANeuralNetworksMemory** memory) {
  STAND_IN_RECORD();
  if (memory == nullptr) return ANEURALNETWORKS_UNEXPECTED_NULL;
  if (size == 0 || fd < 0) return ANEURALNETWORKS_BAD_DATA;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // mmap accepts only offsets that are multiples of the page size, so the mapping starts at the
  // page holding `offset` and grows by the difference. With pages of 4096, offset 5000 and size
  // 100, it starts at 4096, is 1004 bytes long, and `data` points 904 bytes in.
  const size_t start = offset - offset % page;
  const size_t length = size + (offset - start);
  // A shared mapping, so that bytes written by either side reach everyone else who maps the
  // descriptor. It does not need the descriptor to stay open.
  void* mapping = mmap(nullptr, length, protection, MAP_SHARED, fd, static_cast<off_t>(start));
  if (mapping == MAP_FAILED) return ANEURALNETWORKS_UNMAPPABLE;
  *memory = new ANeuralNetworksMemory{static_cast<uint8_t*>(mapping) + (offset - start), size,
                                      mapping, length};
  return ANEURALNETWORKS_NO_ERROR;
}

// Models and executions keep pointers into a memory, so it must outlive their use of it.
void ANeuralNetworksMemory_free(ANeuralNetworksMemory* memory) {
  STAND_IN_RECORD();
  if (memory == nullptr) return;
  // Takes the page-aligned start and the full length, not `data` and `size`.
  munmap(memory->mapping, memory->mapping_size);
  delete memory;
}

int ANeuralNetworksModel_create(ANeuralNetworksModel** model) {
  STAND_IN_RECORD();
  if (model == nullptr) return ANEURALNETWORKS_UNEXPECTED_NULL;
  *model = new ANeuralNetworksModel;
  return ANEURALNETWORKS_NO_ERROR;
}

// Compilations and their executions go on reading the model after it is finished, so free it only
// after they are done with it.
void ANeuralNetworksModel_free(ANeuralNetworksModel* model) {
  STAND_IN_RECORD();
  delete model;
}

// The new operand's index is not returned: it is the number of operands added before it, which the
// client has to count along.
int ANeuralNetworksModel_addOperand(ANeuralNetworksModel* model,
                                    const ANeuralNetworksOperandType* type) {
  STAND_IN_RECORD();
  if (type == nullptr) return ANEURALNETWORKS_UNEXPECTED_NULL;
  if (const int result = CheckBuilding(model); result != ANEURALNETWORKS_NO_ERROR) return result;
  if (ElementSize(type->type) == 0) return ANEURALNETWORKS_BAD_DATA;
  if (IsScalar(type->type) && type->dimensionCount != 0) return ANEURALNETWORKS_BAD_DATA;
  if (type->dimensionCount > 0 && type->dimensions == nullptr)
    return ANEURALNETWORKS_UNEXPECTED_NULL;
  Operand operand;
  operand.type = type->type;
  // Copies the dimensions, so the client's array is needed only during the call.
  operand.dimensions.assign(type->dimensions, type->dimensions + type->dimensionCount);
  model->operands.push_back(std::move(operand));
  return ANEURALNETWORKS_NO_ERROR;
}

int ANeuralNetworksModel_setOperandValue(ANeuralNetworksModel* model, int32_t index,
                                         const void* buffer, size_t length) {
  STAND_IN_RECORD();
  if (buffer == nullptr && length > 0) return ANEURALNETWORKS_UNEXPECTED_NULL;
  if (const int result = CheckBuildingOperand(model, index); result != ANEURALNETWORKS_NO_ERROR)
    return result;
  Operand& operand = model->operands[index];
  // No value at all marks an omitted optional operand.
  const std::optional<size_t> size = SizeOf(operand.type, operand.dimensions);
  // The size test is skipped for a null buffer, which the first check admits only with length 0. A
  // real value needs fully known dimensions and the exact length.
  if (buffer != nullptr && (!size || *size != length)) return ANEURALNETWORKS_BAD_DATA;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  // The value is copied whatever its size, so the client may reuse its buffer as soon as this
  // returns.
  operand.value.assign(bytes, bytes + length);
  operand.memory = nullptr;
  operand.constant = true;
  return ANEURALNETWORKS_NO_ERROR;
}

int ANeuralNetworksModel_setOperandValueFromMemory(ANeuralNetworksModel* model, int32_t index,
                                                   const ANeuralNetworksMemory* memory,
                                                   size_t offset, size_t length) {
  STAND_IN_RECORD();
  if (memory == nullptr) return ANEURALNETWORKS_UNEXPECTED_NULL;
  if (const int result = CheckBuildingOperand(model, index); result != ANEURALNETWORKS_NO_ERROR)
    return result;
  Operand& operand = model->operands[index];
  const std::optional<size_t> size = SizeOf(operand.type, operand.dimensions);
  // Subtracting from the memory's size, after testing the offset, avoids a sum that could wrap
  // around. With 100 bytes of memory and offset 90, a length of 20 exceeds the remaining 10 and is
  // refused.
  if (!size || *size != length || offset > memory->size || length > memory->size - offset)
    return ANEURALNETWORKS_BAD_DATA;
  operand.value.clear();
  // Only the place is kept, not the bytes. This pointer is also what later reports the executable
  // as coming from memory.
  operand.memory = memory;
  operand.memory_offset = offset;
  operand.memory_length = length;
  operand.constant = true;
  return ANEURALNETWORKS_NO_ERROR;
}

// Checks the model and index only; the parameters are not stored, as nothing here computes with
// them.
int ANeuralNetworksModel_setOperandSymmPerChannelQuantParams(ANeuralNetworksModel* model,
                                                             int32_t index, const void*) {
  STAND_IN_RECORD();
  return CheckBuildingOperand(model, index);
}

// Accepts any operation type, so a client can build and finish a model that no device here runs.
// The refusal comes when it asks for support or compiles.
int ANeuralNetworksModel_addOperation(ANeuralNetworksModel* model, int32_t type,
                                      uint32_t input_count, const uint32_t* inputs,
                                      uint32_t output_count, const uint32_t* outputs) {
  STAND_IN_RECORD();
  if (const int result = CheckBuilding(model); result != ANEURALNETWORKS_NO_ERROR) return result;
  // An operation may have no inputs but must have at least one output.
  if (!ValidIndices(*model, input_count, inputs) || !ValidIndices(*model, output_count, outputs) ||
      output_count == 0) {
    return ANEURALNETWORKS_BAD_DATA;
  }
  model->operations.push_back({type, std::vector<uint32_t>(inputs, inputs + input_count),
                               std::vector<uint32_t>(outputs, outputs + output_count)});
  return ANEURALNETWORKS_NO_ERROR;
}

int ANeuralNetworksModel_identifyInputsAndOutputs(ANeuralNetworksModel* model, uint32_t input_count,
                                                  const uint32_t* inputs, uint32_t output_count,
                                                  const uint32_t* outputs) {
  STAND_IN_RECORD();
  if (const int result = CheckBuilding(model); result != ANEURALNETWORKS_NO_ERROR) return result;
  if (!ValidIndices(*model, input_count, inputs) || !ValidIndices(*model, output_count, outputs))
    return ANEURALNETWORKS_BAD_DATA;
  // A constant already has its value, so it cannot also be supplied at execution. The executable,
  // which must be constant, therefore never appears among the model's inputs.
  for (uint32_t i = 0; i < input_count; ++i) {
    if (model->operands[inputs[i]].constant) return ANEURALNETWORKS_BAD_DATA;
  }
  // Calling this again before the model is finished replaces both lists.
  model->inputs.assign(inputs, inputs + input_count);
  model->outputs.assign(outputs, outputs + output_count);
  model->identified = true;
  return ANEURALNETWORKS_NO_ERROR;
}

int ANeuralNetworksModel_relaxComputationFloat32toFloat16(ANeuralNetworksModel* model, bool) {
  STAND_IN_RECORD();
  return CheckBuilding(model);
}

int ANeuralNetworksModel_finish(ANeuralNetworksModel* model) {
  STAND_IN_RECORD();
  if (const int result = CheckBuilding(model); result != ANEURALNETWORKS_NO_ERROR) return result;
  // At least one operation is required, as are named inputs and outputs, though either of those
  // lists may be empty.
  if (!model->identified || model->operations.empty()) return ANEURALNETWORKS_BAD_DATA;
  model->finished = true;
  return ANEURALNETWORKS_NO_ERROR;
}

// `supported` needs room for one entry per operation, in the order they were added. The answer
// depends on the model alone and is the same for all its operations.
int ANeuralNetworksModel_getSupportedOperationsForDevices(const ANeuralNetworksModel* model,
                                                          const ANeuralNetworksDevice* const*,
                                                          uint32_t device_count, bool* supported) {
  STAND_IN_RECORD();
  if (model == nullptr || supported == nullptr) return ANEURALNETWORKS_UNEXPECTED_NULL;
  if (!model->finished) return ANEURALNETWORKS_BAD_STATE;
  if (device_count == 0) return ANEURALNETWORKS_BAD_DATA;
  const bool oem = IsOemModel(*model);
  for (size_t i = 0; i < model->operations.size(); ++i) supported[i] = oem;
  return ANEURALNETWORKS_NO_ERROR;
}

// Leaves `device` null. Finishing then skips the check of the device's name but still compiles for
// the accelerator.
int ANeuralNetworksCompilation_create(ANeuralNetworksModel* model,
                                      ANeuralNetworksCompilation** compilation) {
  STAND_IN_RECORD();
  if (model == nullptr || compilation == nullptr) return ANEURALNETWORKS_UNEXPECTED_NULL;
  if (!model->finished) return ANEURALNETWORKS_BAD_STATE;
  *compilation = new ANeuralNetworksCompilation;
  (*compilation)->model = model;
  return ANEURALNETWORKS_NO_ERROR;
}

int ANeuralNetworksCompilation_createForDevices(ANeuralNetworksModel* model,
                                                const ANeuralNetworksDevice* const* devices,
                                                uint32_t count,
                                                ANeuralNetworksCompilation** compilation) {
  STAND_IN_RECORD();
  if (model == nullptr || devices == nullptr || compilation == nullptr)
    return ANEURALNETWORKS_UNEXPECTED_NULL;
  if (!model->finished) return ANEURALNETWORKS_BAD_STATE;
  // Exactly one device: a model is never split between several.
  if (count != 1) return ANEURALNETWORKS_BAD_DATA;
  *compilation = new ANeuralNetworksCompilation;
  (*compilation)->model = model;
  (*compilation)->device = devices[0];
  return ANEURALNETWORKS_NO_ERROR;
}

int ANeuralNetworksCompilation_setPreference(ANeuralNetworksCompilation* compilation,
                                             int32_t preference) {
  STAND_IN_RECORD();
  if (compilation == nullptr) return ANEURALNETWORKS_UNEXPECTED_NULL;
  if (compilation->finished) return ANEURALNETWORKS_BAD_STATE;
  // The preference is only stored and later reported to tests; it does not affect compiling or
  // running.
  if (preference < ANEURALNETWORKS_PREFER_LOW_POWER ||
      preference > ANEURALNETWORKS_PREFER_SUSTAINED_SPEED) {
    return ANEURALNETWORKS_BAD_DATA;
  }
  compilation->preference = preference;
  return ANEURALNETWORKS_NO_ERROR;
}

int ANeuralNetworksCompilation_finish(ANeuralNetworksCompilation* compilation) {
  STAND_IN_RECORD();
  if (compilation == nullptr) return ANEURALNETWORKS_UNEXPECTED_NULL;
  if (compilation->finished) return ANEURALNETWORKS_BAD_STATE;
  // A device of any other name can be listed and chosen, but every compilation for it fails here.
  if (compilation->device != nullptr && compilation->device->name != kAccelerator)
    return ANEURALNETWORKS_BAD_DATA;
  if (const int result = CompileOnAccelerator(*compilation); result != ANEURALNETWORKS_NO_ERROR)
    return result;
  // Reached only on success. After a failure the compilation cannot be executed, and the record of
  // the last one still describes an earlier success.
  compilation->finished = true;
  const ANeuralNetworksModel& model = *compilation->model;
  // Taken only now, so that the accelerator's work above does not block other threads' calls. It
  // covers just the shared record.
  const std::lock_guard lock(state_mutex);
  last_compilation = {
      .operand_count = static_cast<int>(model.operands.size()),
      .operation_inputs = model.operations[0].inputs,
      .operation_outputs = model.operations[0].outputs,
      .model_inputs = model.inputs,
      .model_outputs = model.outputs,
      .executable_from_memory = model.operands[model.operations[0].inputs[0]].memory != nullptr,
      .preference = compilation->preference,
      .device = compilation->device != nullptr ? compilation->device->name : ""};
  return ANEURALNETWORKS_NO_ERROR;
}

// The destructor releases the graph and the runtime, so no execution of this compilation may still
// be running or be started later.
void ANeuralNetworksCompilation_free(ANeuralNetworksCompilation* compilation) {
  STAND_IN_RECORD();
  delete compilation;
}

// Both argument lists get their full size from the model at once, with every argument marked as
// not given; Start uses those marks to find the ones left out.
int ANeuralNetworksExecution_create(ANeuralNetworksCompilation* compilation,
                                    ANeuralNetworksExecution** execution) {
  STAND_IN_RECORD();
  if (compilation == nullptr || execution == nullptr) return ANEURALNETWORKS_UNEXPECTED_NULL;
  if (!compilation->finished) return ANEURALNETWORKS_BAD_STATE;
  *execution = new ANeuralNetworksExecution;
  (*execution)->compilation = compilation;
  (*execution)->inputs.resize(compilation->model->inputs.size());
  (*execution)->outputs.resize(compilation->model->outputs.size());
  return ANEURALNETWORKS_NO_ERROR;
}

// After startCompute the worker still reads the execution, so wait for the event before freeing
// it.
void ANeuralNetworksExecution_free(ANeuralNetworksExecution* execution) {
  STAND_IN_RECORD();
  delete execution;
}

int ANeuralNetworksExecution_setInput(ANeuralNetworksExecution* execution, int32_t index,
                                      const ANeuralNetworksOperandType* type, const void* buffer,
                                      size_t length) {
  STAND_IN_RECORD();
  if (buffer == nullptr) return ANEURALNETWORKS_UNEXPECTED_NULL;
  // The constness is dropped only because inputs and outputs share one argument type and one
  // import function.
  return SetArgument(execution, true, index, type,
                     const_cast<uint8_t*>(static_cast<const uint8_t*>(buffer)), length);
}

int ANeuralNetworksExecution_setOutput(ANeuralNetworksExecution* execution, int32_t index,
                                       const ANeuralNetworksOperandType* type, void* buffer,
                                       size_t length) {
  STAND_IN_RECORD();
  if (buffer == nullptr) return ANEURALNETWORKS_UNEXPECTED_NULL;
  return SetArgument(execution, false, index, type, static_cast<uint8_t*>(buffer), length);
}

int ANeuralNetworksExecution_setInputFromMemory(ANeuralNetworksExecution* execution, int32_t index,
                                                const ANeuralNetworksOperandType* type,
                                                const ANeuralNetworksMemory* memory, size_t offset,
                                                size_t length) {
  STAND_IN_RECORD();
  if (memory == nullptr) return ANEURALNETWORKS_UNEXPECTED_NULL;
  // The range is checked before the pointer is formed, with the same subtraction that avoids
  // wrapping. SetArgument cannot do this, as it sees only a pointer and a length.
  if (offset > memory->size || length > memory->size - offset) return ANEURALNETWORKS_BAD_DATA;
  return SetArgument(execution, true, index, type, memory->data + offset, length);
}

int ANeuralNetworksExecution_setOutputFromMemory(ANeuralNetworksExecution* execution, int32_t index,
                                                 const ANeuralNetworksOperandType* type,
                                                 const ANeuralNetworksMemory* memory, size_t offset,
                                                 size_t length) {
  STAND_IN_RECORD();
  if (memory == nullptr) return ANEURALNETWORKS_UNEXPECTED_NULL;
  if (offset > memory->size || length > memory->size - offset) return ANEURALNETWORKS_BAD_DATA;
  // The output goes straight into the mapping, so the memory must have been created with write
  // access.
  return SetArgument(execution, false, index, type, memory->data + offset, length);
}

// Runs on the caller's thread and returns the result of the run itself.
int ANeuralNetworksExecution_compute(ANeuralNetworksExecution* execution) {
  STAND_IN_RECORD();
  if (const int result = Start(execution); result != ANEURALNETWORKS_NO_ERROR) return result;
  return Run(*execution);
}

int ANeuralNetworksExecution_startCompute(ANeuralNetworksExecution* execution,
                                          ANeuralNetworksEvent** event) {
  STAND_IN_RECORD();
  // Checked before Start, which would otherwise use up the execution without giving the client an
  // event to wait for.
  if (event == nullptr) return ANEURALNETWORKS_UNEXPECTED_NULL;
  // Mistakes in the arguments are reported at once; failures of the run itself come from
  // ANeuralNetworksEvent_wait.
  if (const int result = Start(execution); result != ANEURALNETWORKS_NO_ERROR) return result;
  auto* made = new ANeuralNetworksEvent;
  // The event is allocated first because the worker writes its result into it. The thread holds
  // plain pointers, so both the event and the execution must last until it is joined.
  made->worker = std::thread([made, execution] { made->result = Run(*execution); });
  *event = made;
  return ANEURALNETWORKS_NO_ERROR;
}

int ANeuralNetworksEvent_wait(ANeuralNetworksEvent* event) {
  STAND_IN_RECORD();
  if (event == nullptr) return ANEURALNETWORKS_UNEXPECTED_NULL;
  // A thread can be joined only once; the test lets a second wait skip this and return the same
  // result.
  if (event->worker.joinable()) event->worker.join();
  return event->result;
}

// Blocks until the run ends if nobody has waited for it, and its result is then lost.
void ANeuralNetworksEvent_free(ANeuralNetworksEvent* event) {
  STAND_IN_RECORD();
  delete event;
}

}  // extern "C"
