#include "stand_ins/hyx/kernels.h"

#include <cstring>
#include <utility>

#include "stand_ins/hyx/control.h"
#include "stand_ins/hyx/kel_connection.h"
#include "stand_ins/hyx/saliency_kernel.h"

namespace hyx_stand_in {
namespace {

// Tells the test what it was given.
int RecordBuffers(const KernelCall& call) {
  stand_in::control::KernelRun run;
  for (const KernelBuffer& buffer : call.buffers) {
    run.buffers.emplace_back(reinterpret_cast<const char*>(buffer.seen), buffer.size);
  }
  stand_in::control::RecordKernelRun(std::move(run));
  return 0;
}

// Replays on the accelerator every packed command whose block it is given, in order: a block of
// 12 or 64 bytes that starts with the command's device address (u64) and size (u32).
int ReplayCommands(const KernelCall& call) {
  if (call.kel == nullptr) return 1;
  for (const KernelBuffer& block : call.buffers) {
    if (block.size != 12 && block.size != 64) return 1;
    uint64_t address;
    uint32_t size;
    std::memcpy(&address, block.seen, sizeof address);
    std::memcpy(&size, block.seen + 8, sizeof size);
    if (call.kel->Execute(address, size) != 0) return 1;
  }
  return 0;
}

struct NamedKernel {
  std::string_view name;
  HostKernel kernel;
};

constexpr NamedKernel kKernels[] = {
    {"test_record", RecordBuffers},
    {"test_replay", ReplayCommands},
    {"yuv_saliency_process", SaliencyKernel},
};

}  // namespace

HostKernel FindHostKernel(std::string_view name) {
  for (const NamedKernel& entry : kKernels) {
    if (entry.name == name) return entry.kernel;
  }
  return nullptr;
}

}  // namespace hyx_stand_in
