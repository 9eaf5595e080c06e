#include "stand_ins/hyx/kernels.h"

#include <utility>

#include "stand_ins/hyx/control.h"

namespace hyx_stand_in {
namespace {

// Tells the test what it was given.
int RecordBuffers(const std::vector<KernelBuffer>& buffers) {
  stand_in::control::KernelRun run;
  for (const KernelBuffer& buffer : buffers) {
    run.buffers.emplace_back(reinterpret_cast<const char*>(buffer.seen), buffer.size);
  }
  stand_in::control::RecordKernelRun(std::move(run));
  return 0;
}

struct NamedKernel {
  std::string_view name;
  HostKernel kernel;
};

// The saliency kernel joins these once the accelerator side of the stand-in exists.
constexpr NamedKernel kKernels[] = {
    {"test_record", RecordBuffers},
};

}  // namespace

HostKernel FindHostKernel(std::string_view name) {
  for (const NamedKernel& entry : kKernels) {
    if (entry.name == name) return entry.kernel;
  }
  return nullptr;
}

}  // namespace hyx_stand_in
