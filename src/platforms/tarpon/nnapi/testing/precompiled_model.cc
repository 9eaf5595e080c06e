/*
 * Builds the models that the NNAPI tests run. Network() is compiled into a package, and
 * PrecompiledModel() wraps such a package in the options of a single custom node. ExpectedOutput()
 * runs the same Network() on the plain interpreter, so its result is the reference for what the
 * custom operator returns. Network() and Resolver() are built on first use and kept until the
 * process exits, so references to them stay valid.
 */
#include "platforms/tarpon/nnapi/testing/precompiled_model.h"

#include <string>

#include "absl/log/check.h"
#include "flatbuffers/flexbuffers.h"
#include "platforms/tarpon/nnapi/nnapi_custom_op.h"
#include "stand_ins/tarpon/compiler/compile.h"
#include "stand_ins/tarpon/package_writer.h"
#include "tensorflow/lite/kernels/register.h"

namespace platforms::tarpon::nnapi::testing {

const test::ModelBytes& Network() {
  static const auto* const model = [] {
    test::ModelBuilder builder;
    const int frame = builder.AddInput({1, kHeight, kWidth, kInputChannels}, "frame");
    const int features = builder.AddTensor({1, kHeight, kWidth, 4});
    builder.AddConvolution(frame, features);
    const int active = builder.AddTensor({1, kHeight, kWidth, 4});
    builder.AddOperator(::tflite::BuiltinOperator_RELU, {features}, {active});
    builder.AddConvolution(active, builder.AddOutput({1, kHeight, kWidth, kOutputChannels}, "map"));
    return new test::ModelBytes(builder.Build());
  }();
  return *model;
}

// Aborts the test process with the compiler's message if compilation yields nothing, so callers
// need not check for an empty package.
std::vector<uint8_t> Package(const std::function<void(api::ExecutableT&)>& change) {
  std::string refusal;
  std::vector<uint8_t> compiled =
      stand_in::tarpon::CompileModel(Network(), "network", 25, &refusal);
  CHECK(!compiled.empty()) << refusal;
  // An empty std::function compares equal to nullptr; the compiler's bytes are then returned as
  // they are, without the repacking below.
  if (change == nullptr) return compiled;
  // Unpack, change and repack the one executable.
  const auto* package = flatbuffers::GetRoot<api::Package>(compiled.data());
  const auto* multi =
      flatbuffers::GetRoot<api::MultiExecutable>(package->multi_executable()->data());
  const flatbuffers::String* serialized = multi->serialized_executables()->Get(0);
  // UnPackTo fills a separate mutable object, so the change works on that copy and not on the
  // compiled bytes. Only the executable at index 0 is carried into the new package.
  api::ExecutableT executable;
  flatbuffers::GetRoot<api::Executable>(serialized->data())->UnPackTo(&executable);
  change(executable);
  return stand_in::tarpon::WritePackage({executable});
}

test::ModelBytes PrecompiledModel(int batches, const std::vector<uint8_t>& package,
                                  int32_t execution_preference) {
  flexbuffers::Builder options;
  options.Map([&] {
    options.String("4", std::string(package.begin(), package.end()));
    // A negative preference leaves key "5" out altogether, so that the operator meets options
    // without one.
    if (execution_preference >= 0) options.Int("5", execution_preference);
  });
  options.Finish();
  test::ModelBuilder builder;
  builder.AddCustomOperator(
      "corvax-custom-op", {builder.AddInput({batches, kHeight, kWidth, kInputChannels}, "frames")},
      {builder.AddOutput({1, kHeight, kWidth, kOutputChannels}, "maps")}, options.GetBuffer());
  return builder.Build();
}

const tflite::OpResolver& Resolver() {
  static const auto* const resolver = [] {
    auto* made = new ::tflite::ops::builtin::BuiltinOpResolver;
    made->AddCustom("corvax-custom-op", RegisterNnapiCustomOp(), 1);
    return made;
  }();
  return *resolver;
}

std::vector<float> ExpectedOutput(const std::vector<float>& frames) {
  const auto plain = test::MakeInterpreter(Network().data());
  std::vector<float> result;
  // The length of `frames` must be a multiple of kInputElements, 8 * 6 * 3 = 144, or the last copy
  // would read past the end. With 288 values the loop runs twice and returns 2 * 96 = 192.
  for (size_t start = 0; start < frames.size(); start += kInputElements) {
    const std::vector<float> frame(frames.begin() + start, frames.begin() + start + kInputElements);
    const std::vector<float> map = test::Invoke(*plain, {frame})[0];
    result.insert(result.end(), map.begin(), map.end());
  }
  return result;
}

}  // namespace platforms::tarpon::nnapi::testing
