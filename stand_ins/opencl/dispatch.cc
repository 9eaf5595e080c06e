/*
 * Runs dispatches, with extra state and checks for kernels that have constant loads.
 * RememberProgram stores what such a kernel needs under its program's handle when the program is
 * created. Enqueue asks the system for the kernel's program and looks it up: without an entry the
 * dispatch goes straight to the system, with one it goes through EnqueueChecked. That function
 * fills a state buffer, binds it as an argument, runs the kernel and reads the leading words back
 * to find faults. The map is shared between threads and guarded by its mutex.
 */
#include "stand_ins/opencl/dispatch.h"

#include <algorithm>
#include <bitset>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "absl/strings/str_cat.h"
#include "absl/strings/string_view.h"
#include "stand_ins/monitor/monitor.h"
#include "stand_ins/opencl/system.h"

namespace stand_in::opencl {
namespace {

// OpenCL's handles are pointers, which the queries take by address and size.
constexpr size_t kHandleSize = sizeof(void*);

// Keyed by the bare program handle, on which no reference is held.
struct Programs {
  std::mutex mutex;
  std::map<cl_program, ConstantLoadKernel> kernels;
};

Programs& GetPrograms() {
  static auto* const programs = new Programs;
  return *programs;
}

// The buffer bound to argument `index`, or null.
cl_mem BufferArgument(const std::map<cl_uint, KernelArgument>& arguments, int index) {
  // Local memory, whose value is empty, and scalars of another size give null. A scalar as large
  // as a pointer cannot be told from a handle, so the index must be that of a buffer argument.
  const auto found = arguments.find(index);
  if (found == arguments.end() || found->second.value.size() != kHandleSize) return nullptr;
  cl_mem buffer = nullptr;
  std::memcpy(&buffer, found->second.value.data(), kHandleSize);
  return buffer;
}

// An unbound buffer counts as 0 bytes, so a missing scratch fails the size check in EnqueueChecked
// instead of reaching the system query.
size_t SizeOf(cl_mem buffer) {
  size_t size = 0;
  if (buffer != nullptr) {
    STAND_IN_SYSTEM(clGetMemObjectInfo)(buffer, CL_MEM_SIZE, sizeof(size), &size, nullptr);
  }
  return size;
}

// Subgroups of the dispatch, or an upper bound when the work-group size is left to the device.
size_t SubgroupCount(cl_uint dimensions, const size_t* global, const size_t* local, int width) {
  size_t groups = 1, items = 1, per_group = 1;
  for (cl_uint d = 0; d < dimensions; ++d) {
    items *= global[d];
    if (local != nullptr) {
      // Both divisions round up, so a partial group or subgroup counts as a whole one. One
      // dimension with global 100, local 32 and width 16 gives 4 groups of 2 subgroups, so 8.
      groups *= (global[d] + local[d] - 1) / local[d];
      per_group *= local[d];
    }
  }
  // A subgroup holds at least one item, so the number of items bounds the number of subgroups
  // whatever work-group size the device picks.
  if (local == nullptr) return items;
  return groups * ((per_group + width - 1) / width);
}

// Reports one broken rule both to the monitor, where a test can look for it, and to stderr, and
// gives the error code that the dispatch returns.
cl_int Fault(absl::string_view reason) {
  const std::string detail = absl::StrCat("constant load fault: ", reason);
  stand_in::control::NoteCall("clEnqueueNDRangeKernel", detail);
  std::fprintf(stderr, "stand-in OpenCL: %s\n", detail.c_str());
  return CL_INVALID_OPERATION;
}

cl_int EnqueueChecked(const ConstantLoadKernel& kernel, cl_command_queue queue, cl_kernel handle,
                      cl_uint dimensions, const size_t* offset, const size_t* global,
                      const size_t* local, cl_uint wait_count, const cl_event* wait_list,
                      cl_event* event, const std::map<cl_uint, KernelArgument>& arguments) {
  // The scratch needs 16 bytes for each element: 64 elements take 1024 bytes.
  if (SizeOf(BufferArgument(arguments, kernel.scratch_argument)) <
      static_cast<size_t>(kernel.scratch_elements) * 16) {
    return Fault("the scratch is smaller than its max_constant_size");
  }
  const size_t subgroups = SubgroupCount(dimensions, global, local, kernel.lanes);
  // Two words for each subgroup follow the fixed part, so a count that is too low would leave the
  // last subgroups without room. The other words start at 0.
  std::vector<cl_int> state(StateSubgroups(kernel) + 2 * subgroups, 0);
  for (size_t i = 0; i < kernel.uniform_arguments.size(); ++i) {
    const size_t size = SizeOf(BufferArgument(arguments, kernel.uniform_arguments[i]));
    // The state holds cl_int words, so a buffer larger than INT_MAX bytes is entered as INT_MAX
    // rather than wrapping to a negative size.
    state[kStateSizes + i] = static_cast<cl_int>(std::min<size_t>(size, INT_MAX));
  }
  for (int e = 0; e < kernel.scratch_elements; ++e) state[StateOwners(kernel) + e] = -1;

  cl_context context = nullptr;
  STAND_IN_SYSTEM(clGetCommandQueueInfo)
  (queue, CL_QUEUE_CONTEXT, kHandleSize, &context, nullptr);
  cl_int error = CL_SUCCESS;
  cl_mem buffer =
      STAND_IN_SYSTEM(clCreateBuffer)(context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR,
                                      state.size() * sizeof(cl_int), state.data(), &error);
  if (buffer == nullptr) return error;
  error = STAND_IN_SYSTEM(clSetKernelArg)(handle, kernel.state_argument, kHandleSize, &buffer);
  if (error == CL_SUCCESS) {
    error = STAND_IN_SYSTEM(clEnqueueNDRangeKernel)(queue, handle, dimensions, offset, global,
                                                    local, wait_count, wait_list, event);
  }
  cl_int words[kStateSizes] = {};
  if (error == CL_SUCCESS) {
    // The blocking read makes the call wait for the results. Only the words ahead of the sizes are
    // needed.
    error = STAND_IN_SYSTEM(clEnqueueReadBuffer)(queue, buffer, CL_TRUE, 0, sizeof(words), words, 0,
                                                 nullptr, nullptr);
  }
  // Reached on success and on failure alike, so the state buffer is not leaked when an earlier
  // step fails.
  STAND_IN_SYSTEM(clReleaseMemObject)(buffer);
  if (error != CL_SUCCESS) return error;
  // How many waves loaded, for tests that must reach every one.
  stand_in::control::NoteCall(
      "constant load waves",
      absl::StrCat(std::bitset<32>(static_cast<uint32_t>(words[kStateWaves])).count()));
  const cl_int faults = words[kStateFaults];
  return faults == 0 ? CL_SUCCESS : Fault(DescribeFaults(faults));
}

}  // namespace

void RememberProgram(cl_program program, std::optional<ConstantLoadKernel> kernel) {
  Programs& programs = GetPrograms();
  const std::lock_guard<std::mutex> lock(programs.mutex);
  if (kernel.has_value()) {
    programs.kernels[program] = *std::move(kernel);
  } else {
    // A new program may get the handle of a released one, so a program without constant loads must
    // clear an old entry.
    programs.kernels.erase(program);
  }
}

std::optional<ConstantLoadKernel> ProgramKernel(cl_program program) {
  Programs& programs = GetPrograms();
  const std::lock_guard<std::mutex> lock(programs.mutex);
  const auto found = programs.kernels.find(program);
  if (found == programs.kernels.end()) return std::nullopt;
  // Returns a copy, so the mutex is not held while the caller dispatches.
  return found->second;
}

cl_int Enqueue(cl_command_queue queue, cl_kernel kernel, cl_uint dimensions, const size_t* offset,
               const size_t* global, const size_t* local, cl_uint wait_count,
               const cl_event* wait_list, cl_event* event,
               const std::map<cl_uint, KernelArgument>& arguments) {
  cl_program program = nullptr;
  STAND_IN_SYSTEM(clGetKernelInfo)(kernel, CL_KERNEL_PROGRAM, kHandleSize, &program, nullptr);
  // The entry belongs to the program, so each kernel created from that program is dispatched with
  // the same description.
  const std::optional<ConstantLoadKernel> loads = ProgramKernel(program);
  if (loads.has_value()) {
    return EnqueueChecked(*loads, queue, kernel, dimensions, offset, global, local, wait_count,
                          wait_list, event, arguments);
  }
  return STAND_IN_SYSTEM(clEnqueueNDRangeKernel)(queue, kernel, dimensions, offset, global, local,
                                                 wait_count, wait_list, event);
}

}  // namespace stand_in::opencl
