// Runs one function of a DSP kernel library on the DSP, synchronously.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "base/embedded_file.h"
#include "hardware/tarnex/lintel/software/hyx/capi/hyx_capi.h"
#include "hardware/tarnex/qtx/dsp/dsp_context.h"
#include "hardware/tarnex/qtx/dsp/hyx_buffer_pool.h"
#include "hardware/tarnex/qtx/dsp/scoped_hyx_object.h"
#include "thread/future.h"

namespace hardware::tarnex::qtx {

// Opens the kernel library on the context's device at construction, then runs the function with
// the buffers it was last given, in order. Construction never fails: check status() before the
// first run. Not thread-safe; the context must outlive the runner.
class DSPRunner {
 public:
  // `kernel_library` is an image for the DSP, which the runner only hands on. A negative
  // `stack_size` leaves the runtime's default. With `use_wakelock`, every run holds a DSP
  // wakelock; one that a run could not give back goes back before the next run asks for it.
  DSPRunner(DspContext* context, const EmbeddedFile& kernel_library,
            absl::string_view function_name, uint8_t core_count, int stack_size, bool use_wakelock);
  virtual ~DSPRunner();
  DSPRunner(const DSPRunner&) = delete;
  DSPRunner& operator=(const DSPRunner&) = delete;

  // Runs once at the default power state, 3.
  absl::Status Run() { return Run(3); }
  // Runs once at the given device power state and returns when the function has finished.
  virtual absl::Status Run(int power_state);

  // As Run, on a worker of the process's default thread-manager queue; the future is ready once
  // the run has finished. Dropping the future does not stop the run, and the runner must outlive
  // it. Start no other run until the future is ready.
  thread::Future<absl::Status> RunAsync() { return RunAsync(3); }
  virtual thread::Future<absl::Status> RunAsync(int power_state);

  // OK once construction has succeeded, else its first error.
  virtual absl::Status status() const { return status_; }

  // Imports `count` buffers and makes them the function's arguments, in order, releasing those
  // that an earlier call imported. On failure the list holds the buffers before the failing one.
  absl::Status SetBuffers(const HyxBufferDescriptor* descriptors, int count);
  // Replaces one argument with a buffer that the caller keeps valid while it is in the list.
  absl::Status SetBuffer(int index, HyxCapi_Buffer* buffer);

 protected:
  DspContext* context() const { return context_; }

 private:
  absl::Status Init(const EmbeddedFile& kernel_library, int stack_size);
  absl::Status OpenFunction(const EmbeddedFile& kernel_library);
  absl::Status PrepareExecutionSpec(int stack_size);
  absl::Status ReleaseWakelock();

  DspContext* context_;
  ScopedHyxObject<HyxCapi_Library> library_;
  ScopedHyxObject<HyxCapi_Function> function_;
  std::string function_name_;
  std::vector<HyxCapi_Buffer*> buffers_;  // Owned by buffer_pool_, a derived class or a caller.
  ScopedHyxObject<HyxCapi_ExecutionSpec> execution_spec_;
  uint8_t core_count_;
  HyxBufferPool buffer_pool_{0};
  ScopedHyxObject<HyxCapi_WakeLock> wakelock_;
  bool use_wakelock_;
  bool wakelock_held_ = false;  // Also after a run that could not give it back.
  absl::Status status_;
};

// Imports host memory for the DSP in place and flushes it, so that the DSP sees what it holds
// now. The memory must stay where it is for as long as the buffer lives.
absl::StatusOr<ScopedHyxObject<HyxCapi_Buffer>> ImportHostBuffer(HyxCapi_Device* device,
                                                                 void* address, uint32_t size);

}  // namespace hardware::tarnex::qtx
