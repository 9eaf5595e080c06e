// Notes every program made from binaries, so that tests can tell a kernel cache that was used from
// one that was ignored.
#include <CL/cl.h>

#include "stand_ins/monitor/monitor.h"
#include "stand_ins/opencl/system.h"

cl_program clCreateProgramWithBinary(cl_context context, cl_uint device_count,
                                     const cl_device_id* devices, const size_t* lengths,
                                     const unsigned char** binaries, cl_int* binary_status,
                                     cl_int* error) {
  stand_in::control::NoteCall(__func__);
  return STAND_IN_SYSTEM(clCreateProgramWithBinary)(context, device_count, devices, lengths,
                                                    binaries, binary_status, error);
}
