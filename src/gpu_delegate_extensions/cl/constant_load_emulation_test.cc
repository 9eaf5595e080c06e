// The emulated constant loads refuse the kernels that the hardware would run wrongly or not at
// all. Each probe is a small kernel of the constant-memory scheme with one fault, next to the same
// kernel without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_replace.h"
#include "gpu_delegate_extensions/cl/testing/adreno_environment.h"
#include "stand_ins/monitor/monitor.h"
#include "tensorflow/lite/delegates/gpu/cl/buffer.h"
#include "tensorflow/lite/delegates/gpu/cl/cl_program.h"
#include "tensorflow/lite/delegates/gpu/common/task/compiler_options.h"

namespace tflite::gpu::cl {
namespace {

// Every work item loads one element of "weights" into the slot of its subgroup and writes what it
// reads from the slot. Sixteen work groups of two subgroups each: more subgroups than a model has
// waves, so that every wave is resident and ids wrap.
constexpr char kProbe[] = R"(
#pragma OPENCL EXTENSION cl_qcom_subgroup_uniform_load: enable
#pragma OPENCL EXTENSION cl_qcom_subgroup_constant_load: enable
CONCURRENCY
__kernel void main_function(__global float4* out,
  __constant float4* weights  __attribute__((sub_group_uniform)),
  __constant float4* xmem  __attribute__((max_constant_size((SCRATCH))))) {
  int subgroup_id = (int)(ID);
  int c_offset = mad24(subgroup_id, 1, BASE);
  int f_offset = FROM;
  qcom_sub_group_constant_load4(xmem, weights, c_offset, f_offset, COUNT);
  qcom_sub_group_sync(QCOM_CLK_CONST_LOAD_SYNC);
  __constant float4* slot = xmem + c_offset;
  out[get_global_id(0)] = slot[READ];
}
)";

constexpr int kGroups = 16;
constexpr int kGroupSize = 256;
constexpr int kWeights = 8;

struct Probe {
  std::string name;
  int adreno = 650;
  std::vector<std::pair<std::string, std::string>> changes = {};
  bool full_simd = true;
  int groups = kGroups;
  // What fails: the build or the dispatch, with this text; NaN read back; or nothing.
  std::string build_error = {};
  std::string dispatch_fault = {};
  bool reads_nan = false;
};

void PrintTo(const Probe& probe, std::ostream* os) { *os << probe.name; }

struct ProbeRun {
  absl::Status status;
  std::vector<std::string> faults;
  std::vector<float> out;
  int from_source = 0;  // programs built from source
};

int Waves(const Probe& probe) { return probe.adreno == 640 ? 30 : 16; }

// The probe's kernel text, with its changes made.
std::string ProbeCode(const Probe& probe) {
  std::vector<std::pair<std::string, std::string>> changes = probe.changes;
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"CONCURRENCY", ""},
           {"ID", probe.adreno == 640 ? "qcom_get_physical_sub_group_id()"
                                      : "(0xF & "
                                        "qcom_get_physical_sub_group_id())"},
           {"SCRATCH", absl::StrCat(16 * Waves(probe))},
           {"BASE", "0"},
           {"FROM", "get_group_id(0) % 4"},
           {"COUNT", "1"},
           {"READ", "0"}}) {
    changes.emplace_back(from, to);
  }
  std::string code = kProbe;
  for (const auto& [from, to] : changes) code = absl::StrReplaceAll(code, {{from, to}});
  return code;
}

// Runs `probe` with its program built from source, or from the binaries of `cache` when given;
// fills `cache_out` with the binaries that the run built.
ProbeRun RunProbe(const Probe& probe, const std::vector<uint8_t>* cache = nullptr,
                  std::vector<uint8_t>* cache_out = nullptr) {
  testing_adreno::AdrenoEnvironment env(probe.adreno, 37, false);
  ProbeRun run;
  run.status = env.status();
  if (!run.status.ok()) return run;
  if (cache != nullptr) {
    run.status =
        env.cl().program_cache()->AddSerializedCache(env.cl().context(), env.cl().device(), *cache);
    if (!run.status.ok()) return run;
  }
  const int waves = Waves(probe);
  const std::string code = ProbeCode(probe);

  Environment& cl = env.cl();
  std::vector<CompilerOptions> options;
  if (probe.full_simd) options.push_back(CompilerOptions::kAdrenoFullSimd);
  stand_in::control::CallLog log;
  CLKernel kernel;
  run.status = cl.program_cache()->GetOrCreateCLKernel(code, "main_function", options, cl.context(),
                                                       cl.device(), &kernel);
  if (!run.status.ok()) return run;
  run.from_source = log.Count("clCreateProgramWithSource");
  if (cache_out != nullptr) {
    run.status = env.cl().program_cache()->GetSerializedCache(env.cl().device(), cache_out);
    if (!run.status.ok()) return run;
  }
  std::vector<float> weights;
  for (int i = 0; i < kWeights; ++i) weights.insert(weights.end(), 4, i + 1);
  Buffer weights_buffer, out_buffer, scratch;
  run.status.Update(
      CreateReadOnlyBuffer(weights.size() * 4, weights.data(), &cl.context(), &weights_buffer));
  run.status.Update(
      CreateReadWriteBuffer(probe.groups * kGroupSize * 16, &cl.context(), &out_buffer));
  run.status.Update(CreateReadWriteBuffer(16 * waves + 64, &cl.context(), &scratch));
  if (!run.status.ok()) return run;
  cl_mem arguments[] = {out_buffer.GetMemoryPtr(), weights_buffer.GetMemoryPtr(),
                        scratch.GetMemoryPtr()};
  for (cl_uint i = 0; i < 3; ++i) {
    if (clSetKernelArg(kernel.kernel(), i, sizeof(cl_mem), &arguments[i]) != CL_SUCCESS) {
      run.status = absl::InternalError(absl::StrCat("argument ", i, " not set"));
      return run;
    }
  }
  run.status = cl.queue()->Dispatch(kernel, int3(probe.groups, 1, 1), int3(kGroupSize, 1, 1));
  run.faults = log.Details("clEnqueueNDRangeKernel");
  if (run.status.ok()) run.status = out_buffer.ReadData(cl.queue(), &run.out);
  return run;
}

class ConstantLoadProbeTest : public ::testing::TestWithParam<Probe> {};

TEST_P(ConstantLoadProbeTest, FailsExactlyWhereTheHardwareWould) {
  const Probe& probe = GetParam();
  const ProbeRun run = RunProbe(probe);
  if (!probe.build_error.empty()) {
    EXPECT_FALSE(run.status.ok());
    EXPECT_TRUE(absl::StrContains(run.status.message(), probe.build_error)) << run.status;
    return;
  }
  if (!probe.dispatch_fault.empty()) {
    EXPECT_FALSE(run.status.ok());
    EXPECT_TRUE(absl::StrContains(absl::StrJoin(run.faults, "\n"), probe.dispatch_fault))
        << absl::StrJoin(run.faults, "\n");
    return;
  }
  ASSERT_TRUE(run.status.ok()) << run.status;
  ASSERT_EQ(run.out.size(), probe.groups * kGroupSize * 4u);
  for (int i = 0; i < probe.groups * kGroupSize; ++i) {
    if (probe.reads_nan) {
      ASSERT_TRUE(std::isnan(run.out[4 * i])) << i;
    } else {
      ASSERT_EQ(run.out[4 * i], i / kGroupSize % 4 + 1) << i;
    }
  }
}

// A program made from the binary of a kernel with constant loads is checked as the one built from
// source.
TEST(ConstantLoadBinaryTest, ProgramsFromBinariesKeepTheChecks) {
  for (const Probe& probe :
       {Probe{.name = "sound"},
        Probe{.name = "lane_dependent_offset",
        .changes = {{"FROM", "get_local_id(0) % 2"}},
        .dispatch_fault = "loaded differently"},
        // The binary keeps the width of the wave that its source was built for.
        Probe{.name = "offset_per_half_wave",
        .changes = {{"FROM", "get_local_id(0) / 64 % 4"}},
        .dispatch_fault = "loaded differently"}}) {
    SCOPED_TRACE(probe.name);
    std::vector<uint8_t> cache;
    const ProbeRun built = RunProbe(probe, nullptr, &cache);
    ASSERT_EQ(built.from_source, 1);
    ASSERT_FALSE(cache.empty());
    const ProbeRun loaded = RunProbe(probe, &cache);
    EXPECT_EQ(loaded.from_source, 0);
    EXPECT_EQ(loaded.status.ok(), probe.dispatch_fault.empty()) << loaded.status;
    EXPECT_EQ(loaded.out, built.out);
    EXPECT_EQ(loaded.faults, built.faults);
    if (!probe.dispatch_fault.empty()) {
      ASSERT_EQ(loaded.faults.size(), 1u);
      EXPECT_TRUE(absl::StrContains(loaded.faults[0], probe.dispatch_fault));
    }
  }
}

// A binary whose line for the stand-in is damaged is refused when it is loaded, not at its first
// dispatch with an unrelated reason.
TEST(ConstantLoadBinaryTest, RefusesABinaryThatHidesHowItsLoadsRun) {
  const Probe sound{.name = "sound"};
  std::vector<uint8_t> cache;
  ASSERT_TRUE(RunProbe(sound, nullptr, &cache).status.ok());
  const std::string mark = "stand-in constant loads: ";
  const auto line = std::search(cache.begin(), cache.end(), mark.begin(), mark.end());
  ASSERT_NE(line, cache.end());
  const auto line_end = std::find(line, cache.end(), '\n');
  ASSERT_NE(line_end, cache.end());
  *(line_end - 1) = 'x';  // the same length, so that the cache itself stays sound
  const absl::Status loaded = RunProbe(sound, &cache).status;
  EXPECT_TRUE(absl::StrContains(loaded.message(), "clCreateProgramWithBinary")) << loaded;
}

// The option must be a word of the options, not a part of another.
TEST(ConstantLoadBuildTest, NeedsTheFullSimdOptionAsAWordOfItsOwn) {
  testing_adreno::AdrenoEnvironment env(650, 37, false);
  ASSERT_TRUE(env.status().ok()) << env.status();
  const std::string code = ProbeCode(Probe{.name = "sound"});
  const struct {
    const char* options;
    bool builds;
  } kCases[] = {
      {"-qcom-accelerate-16-bit=true", true},
      {"-cl-mad-enable  -qcom-accelerate-16-bit=true -cl-std=CL2.0", true},
      {"-DNAME=-qcom-accelerate-16-bit=true", false},
      {"-qcom-accelerate-16-bit=false", false},
      {"", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.options);
    CLProgram program;
    const absl::Status built =
        CreateCLProgram(code, c.options, env.cl().context(), env.cl().device(), &program);
    EXPECT_EQ(built.ok(), c.builds) << built;
  }
}

std::vector<Probe> Probes() {
  const std::string lanes = "the lanes of a subgroup loaded differently";
  const std::string overlap = "the slots of two resident subgroups overlap";
  const std::string outside_scratch = "a load writes outside the scratch";
  return {
      {.name = "sound_650"},
      {.name = "sound_640", .adreno = 640},
      {.name = "sound_740", .adreno = 740},
      {.name = "lane_dependent_offset",
       .changes = {{"FROM", "get_local_id(0) % 2"}},
       .dispatch_fault = lanes},
      {.name = "lane_dependent_count",
       .changes = {{"COUNT", "1 + get_local_id(0) / 96"}},
       .dispatch_fault = lanes},
      // A full-SIMD wave is 128 lanes: its two halves must load alike.
      {.name = "offset_per_half_wave",
       .changes = {{"FROM", "get_local_id(0) / 64 % 4"}},
       .dispatch_fault = lanes},
      // The first subgroup of a dispatch runs as the highest wave, so even two subgroups find a
      // scratch one slot short.
      {.name = "scratch_a_slot_short_under_two_subgroups",
       .changes = {{"SCRATCH", "240"}},
       .groups = 1,
       .dispatch_fault = outside_scratch},
      {.name = "scratch_a_slot_short_on_640",
       .adreno = 640,
       .changes = {{"SCRATCH", "464"}},
       .groups = 1,
       .dispatch_fault = outside_scratch},
      {.name = "one_element_slots_loaded_with_two",
       .changes = {{"SCRATCH", "272"}, {"COUNT", "2"}},
       .dispatch_fault = overlap},
      {.name = "unmasked_id_on_650",
       .changes = {{"ID", "qcom_get_physical_sub_group_id()"}},
       .dispatch_fault = outside_scratch},
      {.name = "unmasked_id_on_730",
       .adreno = 730,
       .changes = {{"ID", "qcom_get_physical_sub_group_id()"}},
       .dispatch_fault = outside_scratch},
      {.name = "masked_id_on_640",
       .adreno = 640,
       .changes = {{"ID", "(0xF & qcom_get_physical_sub_group_id())"}},
       .dispatch_fault = overlap},
      {.name = "narrow_mask",
       .changes = {{"ID", "(0x7 & qcom_get_physical_sub_group_id())"}},
       .dispatch_fault = overlap},
      {.name = "load_past_the_weights",
       .changes = {{"FROM", absl::StrCat(kWeights - 1)}, {"COUNT", "2"}},
       .dispatch_fault = "a load reads outside its weights buffer"},
      {.name = "load_before_the_weights",
       .changes = {{"FROM", "-1"}},
       .dispatch_fault = "a load reads outside its weights buffer"},
      {.name = "without_the_constant_load_pragma",
       .changes = {{"#pragma OPENCL EXTENSION cl_qcom_subgroup_constant_load: enable", ""}},
       .build_error = "cl_qcom_subgroup_constant_load: enable"},
      {.name = "without_the_uniform_load_pragma",
       .changes = {{"#pragma OPENCL EXTENSION cl_qcom_subgroup_uniform_load: enable", ""}},
       .build_error = "cl_qcom_subgroup_uniform_load: enable"},
      {.name = "without_sub_group_uniform",
       .changes = {{"__attribute__((sub_group_uniform))", ""}},
       .build_error = "sub_group_uniform"},
      {.name = "without_max_constant_size",
       .changes = {{"__attribute__((max_constant_size((SCRATCH))))", ""}},
       .build_error = "max_constant_size"},
      {.name = "without_the_full_simd_option",
       .full_simd = false,
       .build_error = "Invalid build options"},
      // Twelve slots for sixteen waves, at negative offsets that only the top twelve ids fill.
      {.name = "twelve_slots_under_their_limit",
       .changes = {{"CONCURRENCY", "__attribute__((qcom_max_concurrent_subgroups(12)))"},
                   {"BASE", "-4"},
                   {"SCRATCH", "192"}}},
      {.name = "twelve_slots_without_a_limit",
       .changes = {{"BASE", "-4"}, {"SCRATCH", "192"}},
       .dispatch_fault = outside_scratch},
      {.name = "twelve_slots_under_a_limit_of_sixteen",
       .changes = {{"CONCURRENCY", "__attribute__((qcom_max_concurrent_subgroups(16)))"},
                   {"BASE", "-4"},
                   {"SCRATCH", "192"}},
       .dispatch_fault = outside_scratch},
      {.name = "limit_above_the_waves",
       .changes = {{"CONCURRENCY", "__attribute__((qcom_max_concurrent_subgroups(17)))"}},
       .build_error = "qcom_max_concurrent_subgroups"},
      {.name = "read_without_a_sync",
       .changes = {{"qcom_sub_group_sync(QCOM_CLK_CONST_LOAD_SYNC);", ""}},
       .reads_nan = true},
      {.name = "read_of_the_neighbour_slot",
       .changes = {{"READ", "subgroup_id == 0 ? 1 : -1"}},
       .reads_nan = true},
      // Far outside: NaN and a fault, where a real read would take what lies there.
      {.name = "read_outside_the_scratch",
       .changes = {{"READ", "1 << 20"}},
       .dispatch_fault = "a read falls outside the scratch"},
      {.name = "read_through_an_unindexed_slot_pointer",
       .changes = {{"slot[READ]", "*(slot + READ)"}},
       .build_error = "only through indexed reads"},
      {.name = "pragma_after_the_kernel",
       .changes = {{"#pragma OPENCL EXTENSION cl_qcom_subgroup_constant_load: enable\n", ""},
                   {"slot[READ];\n}\n",
                    "slot[READ];\n}\n#pragma OPENCL EXTENSION cl_qcom_subgroup_constant_load: "
                    "enable\n"}},
       .build_error = "cl_qcom_subgroup_constant_load: enable before the kernel"},
      {.name = "limit_inside_the_kernel",
       .changes = {{"int f_offset",
                    "// __attribute__((qcom_max_concurrent_subgroups(12)))\n  int f_offset"}},
       .build_error = "must stand right before the kernel"},
  };
}

INSTANTIATE_TEST_SUITE_P(Probes, ConstantLoadProbeTest, ::testing::ValuesIn(Probes()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tflite::gpu::cl
