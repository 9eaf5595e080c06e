#include "stand_ins/opencl/control.h"

#include <mutex>
#include <utility>

#include "absl/strings/str_cat.h"

namespace stand_in::control {
namespace {

struct State {
  std::mutex mutex;
  std::optional<OpenClGpu> gpu;
};

State& GetState() {
  static auto* const state = new State;
  return *state;
}

}  // namespace

OpenClGpu Adreno(int model, int compiler_major) {
  OpenClGpu gpu;
  gpu.name = absl::StrCat("QUALCOMM Adreno(TM) ", model);
  gpu.vendor = "QUALCOMM";
  gpu.driver_version =
      absl::StrCat("OpenCL 2.0 QUALCOMM build: commit #0 Compiler E031.", compiler_major, ".12.01");
  gpu.opencl_c_version = absl::StrCat("OpenCL C 2.0 Adreno(TM) ", model);
  gpu.compute_units = model >= 700 ? 4 : model == 640 ? 2 : 3;
  // Both generations run waves of 128 lanes in full-SIMD mode (64 in half mode). The 640 runs 30
  // waves and numbers them with plain ids; the others run 16.
  gpu.full_simd_wave_lanes = 128;
  gpu.waves = model == 640 ? 30 : 16;
  gpu.sub_group_ids_carry_high_bits = model != 640;
  return gpu;
}

void PresentOpenClGpu(std::optional<OpenClGpu> gpu) {
  State& state = GetState();
  const std::lock_guard<std::mutex> lock(state.mutex);
  state.gpu = std::move(gpu);
}

std::optional<OpenClGpu> PresentedOpenClGpu() {
  State& state = GetState();
  const std::lock_guard<std::mutex> lock(state.mutex);
  return state.gpu;
}

}  // namespace stand_in::control
