// Execution specifications, wakelocks, requests and runs.
#include <memory>
#include <string>
#include <vector>

#include "stand_ins/hyx/control.h"
#include "stand_ins/hyx/entry_points.h"
#include "stand_ins/hyx/objects.h"

using namespace hyx_stand_in;  // NOLINT(google-build-using-namespace): the entry points are global.

namespace {

template <typename T, typename Handle, typename Change>
int Configure(const char* function, Handle* handle, uint32_t value, Change change) {
  if (Fails(function, std::to_string(value))) return FailureResult();
  const Locked objects;
  const std::shared_ptr<T> object = objects->Find<T>(handle);
  if (object == nullptr) return kBadHandle;
  change(*object);
  return kOk;
}

// What a run needs, taken out of the objects while the table is locked.
struct Run {
  std::shared_ptr<Device> device;
  HostKernel kernel = nullptr;
  std::vector<std::shared_ptr<Buffer>> buffers;  // Keep the memory mapped during the run.
  KernelCall call;
  std::shared_ptr<const KelConnection> kel;
  std::vector<std::shared_ptr<const std::string>> flushed;
};

// Checks every handle that the run depends on; a released one fails the run.
int Prepare(const Objects& objects, HyxCapi_Device* device_handle,
            HyxCapi_ExecutionSpec* spec_handle, HyxCapi_Request* request_handle, Run& run) {
  run.device = objects.Find<Device>(device_handle);
  const std::shared_ptr<ExecutionSpec> spec = objects.Find<ExecutionSpec>(spec_handle);
  const std::shared_ptr<Request> request = objects.Find<Request>(request_handle);
  if (run.device == nullptr || spec == nullptr || request == nullptr) return kBadHandle;
  const std::shared_ptr<Function> function = objects.Find<Function>(request->function);
  if (function == nullptr || objects.Find<Library>(function->library) == nullptr) return kBadHandle;
  if (spec->core_id + spec->core_count > run.device->core_count) return kFailed;
  run.kernel = stand_in::control::RecordsInPlaceOf(function->name) ? FindHostKernel("test_record")
                                                                   : function->kernel;
  run.kel = run.device->kel;
  run.call.kel = run.kel.get();
  for (const uint64_t key : request->buffers) {
    std::shared_ptr<Buffer> buffer = objects.Find<Buffer>(key);
    if (buffer == nullptr || buffer->device != Objects::Key(device_handle)) return kBadHandle;
    if (!buffer->mapped) return kUnmappedBuffer;
    const uint8_t* seen = buffer->flushed == nullptr
                              ? buffer->host
                              : reinterpret_cast<const uint8_t*>(buffer->flushed->data());
    run.call.buffers.push_back({seen, buffer->host, buffer->size, buffer->access_type});
    run.flushed.push_back(buffer->flushed);
    run.buffers.push_back(std::move(buffer));
  }
  return kOk;
}

}  // namespace

int HyxCapi_CreateExecutionSpec(HyxCapi_ExecutionSpec** out) {
  if (Fails(__func__)) return FailureResult();
  const Locked objects;
  return Create(*objects, std::make_shared<ExecutionSpec>(), out);
}

int HyxCapi_ReleaseExecutionSpec(HyxCapi_ExecutionSpec* spec) {
  return Release<ExecutionSpec>(__func__, spec);
}

int HyxCapi_ExecutionSpec_SetCoreCount(HyxCapi_ExecutionSpec* spec, uint8_t count) {
  return Configure<ExecutionSpec>(__func__, spec, count,
                                  [count](ExecutionSpec& s) { s.core_count = count; });
}

int HyxCapi_ExecutionSpec_SetCoreId(HyxCapi_ExecutionSpec* spec, uint8_t core) {
  return Configure<ExecutionSpec>(__func__, spec, core,
                                  [core](ExecutionSpec& s) { s.core_id = core; });
}

int HyxCapi_ExecutionSpec_SetStackSize(HyxCapi_ExecutionSpec* spec, uint32_t size) {
  return Configure<ExecutionSpec>(__func__, spec, size,
                                  [size](ExecutionSpec& s) { s.stack_size = size; });
}

int HyxCapi_ExecutionSpec_SetDevicePowerState(HyxCapi_ExecutionSpec* spec, uint32_t state) {
  return Configure<ExecutionSpec>(__func__, spec, state,
                                  [state](ExecutionSpec& s) { s.device_power_state = state; });
}

int HyxCapi_CreateWakelockDescriptor(HyxCapi_WakeLock** out) {
  if (Fails(__func__)) return FailureResult();
  const Locked objects;
  return Create(*objects, std::make_shared<WakeLock>(), out);
}

int HyxCapi_ReleaseWakelockDescriptor(HyxCapi_WakeLock* wakelock) {
  return Release<WakeLock>(__func__, wakelock);
}

int HyxCapi_Wakelock_SetDevicePowerState(HyxCapi_WakeLock* wakelock, uint32_t state) {
  return Configure<WakeLock>(__func__, wakelock, state,
                             [state](WakeLock& w) { w.device_power_state = state; });
}

int HyxCapi_AcquireWakelock(HyxCapi_Device* device_handle, HyxCapi_WakeLock* wakelock_handle) {
  if (Fails(__func__)) return FailureResult();
  const Locked objects;
  const std::shared_ptr<Device> device = objects->Find<Device>(device_handle);
  const std::shared_ptr<WakeLock> wakelock = objects->Find<WakeLock>(wakelock_handle);
  if (device == nullptr || wakelock == nullptr) return kBadHandle;
  if (wakelock->held_on != 0) return kFailed;
  wakelock->held_on = Objects::Key(device_handle);
  ++device->wakelocks_held;
  return kOk;
}

int HyxCapi_ReleaseWakelock(HyxCapi_Device* device_handle, HyxCapi_WakeLock* wakelock_handle) {
  if (Fails(__func__)) return FailureResult();
  const Locked objects;
  const std::shared_ptr<Device> device = objects->Find<Device>(device_handle);
  const std::shared_ptr<WakeLock> wakelock = objects->Find<WakeLock>(wakelock_handle);
  if (device == nullptr || wakelock == nullptr) return kBadHandle;
  if (wakelock->held_on != Objects::Key(device_handle)) return kFailed;
  wakelock->held_on = 0;
  --device->wakelocks_held;
  return kOk;
}

int HyxCapi_CreateRequest(HyxCapi_Request** out) {
  if (Fails(__func__)) return FailureResult();
  const Locked objects;
  return Create(*objects, std::make_shared<Request>(), out);
}

int HyxCapi_ReleaseRequest(HyxCapi_Request* request) { return Release<Request>(__func__, request); }

int HyxCapi_Request_SetFunction(HyxCapi_Request* request_handle, HyxCapi_Function* function) {
  if (Fails(__func__)) return FailureResult();
  const Locked objects;
  const std::shared_ptr<Request> request = objects->Find<Request>(request_handle);
  if (request == nullptr) return kBadHandle;
  request->function = Objects::Key(function);
  return objects->Find<Function>(function) == nullptr ? kBadHandle : kOk;
}

// A bad function or buffer is kept, and fails the run: callers need not look at the result.
int HyxCapi_Request_AppendBuffer(HyxCapi_Request* request_handle, HyxCapi_Buffer* buffer) {
  if (Fails(__func__)) return FailureResult();
  const Locked objects;
  const std::shared_ptr<Request> request = objects->Find<Request>(request_handle);
  if (request == nullptr) return kBadHandle;
  request->buffers.push_back(Objects::Key(buffer));
  return objects->Find<Buffer>(buffer) == nullptr ? kBadHandle : kOk;
}

int HyxCapi_RunSync(HyxCapi_Device* device, HyxCapi_ExecutionSpec* spec_handle,
                    HyxCapi_Request* request) {
  Run run;
  int prepared;
  std::string detail;
  {
    const Locked objects;
    prepared = Prepare(*objects, device, spec_handle, request, run);
    const std::shared_ptr<ExecutionSpec> spec = objects->Find<ExecutionSpec>(spec_handle);
    if (spec != nullptr) detail = "power state " + std::to_string(spec->device_power_state);
  }
  if (Fails(__func__, detail)) return FailureResult();
  if (prepared != kOk) return prepared;
  const int result = run.device->thread.Run([&run] { return run.kernel(run.call); });
  return result == 0 ? kOk : kKernelFailed;
}
