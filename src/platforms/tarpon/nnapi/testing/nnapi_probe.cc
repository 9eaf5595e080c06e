// Prepares the custom operator once, for a test that hides NNAPI from it: it must fail. Exits 0
// when it did.
#include <cstdio>

#include "platforms/tarpon/nnapi/testing/precompiled_model.h"

int main() {
  using namespace platforms::tarpon::nnapi::testing;
  const test::ModelBytes model = PrecompiledModel(1, Package());
  const auto interpreter = test::MakeInterpreter(model.data(), &Resolver());
  const bool prepared = interpreter->AllocateTensors() == kTfLiteOk;
  std::printf("prepared: %d\n", prepared);
  return prepared ? 1 : 0;
}
