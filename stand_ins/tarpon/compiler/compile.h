// Turns TensorFlow Lite models into executable packages that carry them, for the compile service
// and for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace stand_in::tarpon {

// The package, or nothing with `refusal` saying why the model cannot run: it fails verification,
// names a subgraph that it lacks, or an interpreter cannot be built or prepared over it.
std::vector<uint8_t> CompileModel(const std::vector<uint8_t>& model, const std::string& name,
                                  int chip, std::string* refusal);

}  // namespace stand_in::tarpon
