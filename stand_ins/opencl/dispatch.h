// Dispatches of the stand-in: kernels with constant loads get their state and have it checked.
#pragma once

#include <CL/cl.h>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "stand_ins/opencl/constant_loads.h"

namespace stand_in::opencl {

struct KernelArgument {
  size_t size = 0;
  std::vector<uint8_t> value;  // Empty for local memory, which has only a size.
};

// The arguments last set on `kernel`.
std::map<cl_uint, KernelArgument> ArgumentsOf(cl_kernel kernel);

// Remembers what a program's kernel needs, or forgets it when absent.
void RememberProgram(cl_program program, std::optional<ConstantLoadKernel> kernel);
std::optional<ConstantLoadKernel> ProgramKernel(cl_program program);

// Enqueues `kernel` as the system would; one with constant loads waits for its end and fails with
// CL_INVALID_OPERATION when a load broke a rule. `arguments` are those set on the kernel, or
// those of a recorded dispatch.
cl_int Enqueue(cl_command_queue queue, cl_kernel kernel, cl_uint dimensions, const size_t* offset,
               const size_t* global, const size_t* local, cl_uint wait_count,
               const cl_event* wait_list, cl_event* event,
               const std::map<cl_uint, KernelArgument>& arguments);

}  // namespace stand_in::opencl
