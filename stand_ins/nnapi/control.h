// What tests may ask of the NNAPI stand-in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace stand_in::control {

// The devices that NNAPI offers, in order; "corvax" alone until changed. Empty offers none, and
// compilations then run without a device. Only "corvax" runs accelerator executables.
void SetNnapiDevices(const std::vector<std::string>& names);

// What the last finished compilation was made of.
struct NnapiCompiledModel {
  int operand_count = 0;
  std::vector<uint32_t> operation_inputs;
  std::vector<uint32_t> operation_outputs;
  std::vector<uint32_t> model_inputs;
  std::vector<uint32_t> model_outputs;
  bool executable_from_memory = false;
  int32_t preference = -1;  // -1 when none was set.
  std::string device;       // Empty without one.
};
NnapiCompiledModel LastNnapiCompilation();

// Every NNAPI function called since the last reset, by name, in order.
std::vector<std::string> NnapiCalls();
void ResetNnapiCalls();

}  // namespace stand_in::control
