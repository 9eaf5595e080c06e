// Builds the kernels that use the Adreno extensions on PoCL. A program binary of a kernel with
// constant loads starts with a line that tells the stand-in what the kernel needs, so that a
// program made from it is dispatched as the one built from source.
#include <CL/cl.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "stand_ins/monitor/monitor.h"
#include "stand_ins/opencl/constant_loads.h"
#include "stand_ins/opencl/control.h"
#include "stand_ins/opencl/dispatch.h"
#include "stand_ins/opencl/kernel_source.h"
#include "stand_ins/opencl/system.h"

namespace {

// Opens the header line of a binary. BinaryHeader writes it and clCreateProgramWithBinary searches
// for it, so changing the text makes binaries cached earlier go unrecognised.
constexpr char kBinaryMark[] = "stand-in constant loads: ";

// The programs whose source text names the constant load. clBuildProgram consults this set; it is
// separate from the kernel description kept by RememberProgram, which programs made from binaries
// can have too.
struct SourcePrograms {
  std::mutex mutex;
  std::set<cl_program> with_constant_loads;
};

SourcePrograms& GetSourcePrograms() {
  static auto* const programs = new SourcePrograms;
  return *programs;
}

void NoteSourceProgram(cl_program program, bool constant_loads) {
  SourcePrograms& programs = GetSourcePrograms();
  const std::lock_guard<std::mutex> lock(programs.mutex);
  if (constant_loads) {
    programs.with_constant_loads.insert(program);
  } else {
    // Erasing matters when a new program gets the handle of a released one: it would otherwise
    // inherit the demand for the full-SIMD option.
    programs.with_constant_loads.erase(program);
  }
}

bool IsSourceProgramWithConstantLoads(cl_program program) {
  SourcePrograms& programs = GetSourcePrograms();
  const std::lock_guard<std::mutex> lock(programs.mutex);
  return programs.with_constant_loads.count(program) != 0;
}

// One line, ended by the newline that clCreateProgramWithBinary looks for, so the serialized
// kernel must not contain a newline itself. A program without constant loads gets an empty header.
std::string BinaryHeader(cl_program program) {
  const std::optional<stand_in::opencl::ConstantLoadKernel> kernel =
      stand_in::opencl::ProgramKernel(program);
  if (!kernel.has_value()) return "";
  return absl::StrCat(kBinaryMark, stand_in::opencl::SerializeKernel(*kernel), "\n");
}

// The binaries of one device, as the caller asked for their sizes or contents.
cl_int AnswerBinaries(cl_program program, cl_program_info name, size_t size, void* value,
                      size_t* size_out) {
  const std::string header = BinaryHeader(program);
  // Room for a single size, which is why clGetProgramInfo comes here only for programs with
  // exactly one device.
  size_t own_size = 0;
  cl_int error = STAND_IN_SYSTEM(clGetProgramInfo)(program, CL_PROGRAM_BINARY_SIZES,
                                                   sizeof(own_size), &own_size, nullptr);
  if (error != CL_SUCCESS) return error;
  if (name == CL_PROGRAM_BINARY_SIZES) {
    // The size of the answer, one size_t, and not the size of the binary, which goes into value.
    if (size_out != nullptr) *size_out = sizeof(size_t);
    if (value == nullptr) return CL_SUCCESS;
    if (size < sizeof(size_t)) return CL_INVALID_VALUE;
    *static_cast<size_t*>(value) = header.size() + own_size;
    return CL_SUCCESS;
  }
  if (size_out != nullptr) *size_out = sizeof(unsigned char*);
  if (value == nullptr) return CL_SUCCESS;
  if (size < sizeof(unsigned char*)) return CL_INVALID_VALUE;
  // For CL_PROGRAM_BINARIES the value is an array of pointers to buffers that the caller owns.
  // With one device it has one entry, and a null entry means that this binary is not wanted.
  unsigned char* target = *static_cast<unsigned char**>(value);
  if (target == nullptr) return CL_SUCCESS;
  // The system writes to a separate buffer first, since its binary must land behind the header in
  // the caller's.
  std::vector<unsigned char> own(own_size);
  unsigned char* own_data = own.data();
  error = STAND_IN_SYSTEM(clGetProgramInfo)(program, CL_PROGRAM_BINARIES, sizeof(own_data),
                                            &own_data, nullptr);
  if (error != CL_SUCCESS) return error;
  // The caller's buffer must have the size answered for CL_PROGRAM_BINARY_SIZES above: a header of
  // 60 bytes and a binary of 4000 fill 4060.
  std::copy(header.begin(), header.end(), target);
  std::copy(own.begin(), own.end(), target + header.size());
  return CL_SUCCESS;
}

cl_uint DeviceCount(cl_program program) {
  cl_uint count = 0;
  STAND_IN_SYSTEM(clGetProgramInfo)
  (program, CL_PROGRAM_NUM_DEVICES, sizeof(count), &count, nullptr);
  return count;
}

}  // namespace

// Joins the pieces, rewrites the text for PoCL and hands it over as one string. What the rewriting
// learnt is then stored under the new program's handle, where clBuildProgram, clGetProgramInfo and
// Enqueue find it.
cl_program clCreateProgramWithSource(cl_context context, cl_uint count, const char** strings,
                                     const size_t* lengths, cl_int* error) {
  std::string source;
  for (cl_uint i = 0; i < count; ++i) {
    // OpenCL lets the whole length array be null or a single length be 0; both mean that the
    // string ends at its null. Joining first lets the search below find a name that is split
    // across pieces.
    source.append(strings[i],
                  lengths == nullptr || lengths[i] == 0 ? std::strlen(strings[i]) : lengths[i]);
  }
  const std::optional<stand_in::control::OpenClGpu> gpu = stand_in::control::PresentedOpenClGpu();
  std::optional<stand_in::opencl::ConstantLoadKernel> kernel;
  bool constant_loads = false;
  if (gpu.has_value()) {
    // The search has to come before the emulation, which takes the source over and returns
    // rewritten text.
    if (source.find("qcom_sub_group_constant_load") != std::string::npos) {
      stand_in::control::NoteCall(__func__, "constant loads");
      // The text as the delegate wrote it, for tests that tell the kernels apart.
      stand_in::control::NoteCall("constant load program", source);
      constant_loads = true;
    }
    stand_in::opencl::EmulatedSource emulated =
        stand_in::opencl::EmulateConstantLoads(std::move(source), *gpu);
    source = std::move(emulated.source);
    kernel = std::move(emulated.kernel);
    if (gpu->fp16) source = stand_in::opencl::EmulateHalfPrecision(std::move(source));
  }
  source = stand_in::opencl::DeclareSamplers(std::move(source));
  // Points into source, which must not change or go away before the system call has returned.
  const char* text = source.c_str();
  cl_program program =
      STAND_IN_SYSTEM(clCreateProgramWithSource)(context, 1, &text, nullptr, error);
  if (program != nullptr) {
    // Called even when kernel is empty, since that clears an entry left under a reused handle.
    stand_in::opencl::RememberProgram(program, kernel);
    NoteSourceProgram(program, constant_loads);
  }
  return program;
}

// Undoes what AnswerBinaries did: a marked binary gives up its header line, whose content becomes
// the kernel description, and the system sees only the bytes after it. An unmarked binary passes
// through as it is. With several marked binaries the description of the last one is kept.
cl_program clCreateProgramWithBinary(cl_context context, cl_uint device_count,
                                     const cl_device_id* devices, const size_t* lengths,
                                     const unsigned char** binaries, cl_int* status,
                                     cl_int* error) {
  // Noted, so that tests can tell a kernel cache that was used from one that was ignored.
  stand_in::control::NoteCall(__func__);
  std::optional<stand_in::opencl::ConstantLoadKernel> kernel;
  // Copies, because the caller's arrays are const and the entries of marked binaries are moved
  // past the header below.
  std::vector<size_t> own_lengths(lengths, lengths + device_count);
  std::vector<const unsigned char*> own_binaries(binaries, binaries + device_count);
  for (cl_uint i = 0; i < device_count; ++i) {
    const std::string_view binary(reinterpret_cast<const char*>(binaries[i]), lengths[i]);
    if (!absl::StartsWith(binary, kBinaryMark)) continue;
    const size_t line_end = binary.find('\n');
    if (line_end == std::string_view::npos) continue;
    const size_t mark = std::strlen(kBinaryMark);
    // The mark is 25 characters long. With the newline at position 60 the parser gets the 35
    // characters between them, and a binary of 1000 bytes leaves 939 for the system, starting at
    // byte 61.
    kernel = stand_in::opencl::ParseKernel(std::string(binary.substr(mark, line_end - mark)));
    // A binary that says it has constant loads but not how they run cannot be dispatched.
    if (!kernel.has_value()) {
      if (status != nullptr) std::fill(status, status + device_count, CL_INVALID_BINARY);
      if (error != nullptr) *error = CL_INVALID_BINARY;
      return nullptr;
    }
    own_lengths[i] = lengths[i] - line_end - 1;
    own_binaries[i] = binaries[i] + line_end + 1;
  }
  cl_program program = STAND_IN_SYSTEM(clCreateProgramWithBinary)(
      context, device_count, devices, own_lengths.data(), own_binaries.data(), status, error);
  if (program != nullptr) {
    stand_in::opencl::RememberProgram(program, kernel);
    // A program from a binary is not held to the full-SIMD option, so a mark left under a reused
    // handle is removed.
    NoteSourceProgram(program, false);
  }
  return program;
}

cl_int clGetProgramInfo(cl_program program, cl_program_info name, size_t size, void* value,
                        size_t* size_out) {
  // Other queries, and programs without a kernel description, go to the system untouched, so their
  // binaries carry no header.
  if ((name == CL_PROGRAM_BINARY_SIZES || name == CL_PROGRAM_BINARIES) &&
      stand_in::opencl::ProgramKernel(program).has_value() && DeviceCount(program) == 1) {
    return AnswerBinaries(program, name, size, value, size_out);
  }
  return STAND_IN_SYSTEM(clGetProgramInfo)(program, name, size, value, size_out);
}

cl_int clBuildProgram(cl_program program, cl_uint device_count, const cl_device_id* devices,
                      const char* options, void(CL_CALLBACK* notify)(cl_program, void*),
                      void* user_data) {
  // OpenCL allows null options, from which a std::string must not be constructed.
  const std::string given = options == nullptr ? "" : options;
  // The vendor's compiler builds the constant loads only in full-SIMD mode. A program made from a
  // binary was built so from its source, and its binary carries the width of that mode's waves.
  if (IsSourceProgramWithConstantLoads(program) && !stand_in::opencl::HasFullSimdOption(given)) {
    stand_in::control::NoteCall(__func__, "constant loads without the full-SIMD option");
    return CL_INVALID_BUILD_OPTIONS;
  }
  const std::string own = stand_in::opencl::StripAdrenoOptions(given);
  return STAND_IN_SYSTEM(clBuildProgram)(program, device_count, devices, own.c_str(), notify,
                                         user_data);
}
