/*
 * Tests the compile service through its client wrapper, from a model in shared memory to the
 * package that comes back. Compile puts the model's bytes behind a descriptor, passes it to the
 * client and hands the result to Read, which copies the package and closes its descriptor. One
 * test inspects the package and fetches it again by token, which works only after the compilation
 * that stored it. The other covers the refusals and the accelerator descriptor.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "gmock/gmock.h"
#include "platforms/tarpon/corvax_service/remote_corvax_client_wrapper.h"
#include "platforms/tarpon/driver/package_registry.h"
#include "platforms/tarpon/shared_memory/shared_memory.h"
#include "tests/support/model_builder.h"
#include "tests/support/status_matchers.h"

namespace platforms::tarpon {
namespace {

using ::tarpon::corvax_service::CompilerServiceOptions;

test::ModelBytes Convolution() {
  test::ModelBuilder builder;
  builder.AddConvolution(builder.AddInput({1, 4, 4, 2}, "image"),
                         builder.AddOutput({1, 4, 4, 3}, "map"));
  return builder.Build();
}

// Takes over the result's descriptor and closes it, so each result can be read only once. The
// returned copy does not depend on the mapping.
std::vector<uint8_t> Read(const CompileResult& result) {
  void* const mapping = mmap(nullptr, result.size, PROT_READ, MAP_SHARED, result.fd, 0);
  EXPECT_NE(mapping, MAP_FAILED);
  const auto* bytes = static_cast<const uint8_t*>(mapping);
  std::vector<uint8_t> copy(bytes, bytes + result.size);
  munmap(mapping, result.size);
  close(result.fd);
  return copy;
}

// `memory` stays in scope until the client has returned, which keeps the model's descriptor open
// while the service reads it.
absl::StatusOr<std::vector<uint8_t>> Compile(const test::ModelBytes& model,
                                             const CompilerServiceOptions& options) {
  VORA_ASSIGN_OR_RETURN(CorvaxClientWrapper * client, RemoteCorvaxClientWrapper::Get());
  VORA_ASSIGN_OR_RETURN(const std::unique_ptr<SharedMemory> memory,
                        SharedMemory::Create("model", model.size()));
  std::memcpy(memory->address, model.data(), model.size());
  VORA_ASSIGN_OR_RETURN(const CompileResult result,
                        client->CompileSubgraphFlatbuffer(memory->fd, model.size(), options));
  return Read(result);
}

TEST(CompileServiceTest, CompilesAModelIntoAPackageThatCarriesIt) {
  const test::ModelBytes model = Convolution();
  CompilerServiceOptions options;
  options.set_model_token("conv");
  options.set_chip(14);
  ASSERT_OK_AND_ASSIGN(const std::vector<uint8_t> package, Compile(model, options));

  ASSERT_OK_AND_ASSIGN(const auto layers, driver::PackageRegistry::GetMainExecutableLayersInfo(
                                              package.data(), package.size()));
  ASSERT_EQ(layers->NumInputLayers(), 1);
  ASSERT_EQ(layers->NumOutputLayers(), 1);
  EXPECT_EQ(layers->InputLayer(0)->layer()->name()->str(), "image");
  // The image holds 4 * 4 * 2 floats of 4 bytes, 128 in all. The leading dimension of 1 counts as
  // a repeat and adds nothing.
  EXPECT_EQ(layers->InputLayerSizeBytes(0), 4u * 4 * 2 * 4);
  EXPECT_EQ(layers->OutputLayer(0)->layer()->name()->str(), "map");
  // Three output channels instead of two make 4 * 4 * 3 * 4 = 192 bytes.
  EXPECT_EQ(layers->OutputLayerSizeBytes(0), 4u * 4 * 3 * 4);
  ASSERT_OK_AND_ASSIGN(const auto executables,
                       driver::PackageRegistry::ExtractExecutables(package.data(), package.size()));
  const auto* code = executables.at(0)->code();
  ASSERT_NE(code, nullptr);
  // The executable's code is the model itself, byte for byte.
  EXPECT_EQ(std::vector<uint8_t>(code->begin(), code->end()), model);

  // The token finds it again, without a model.
  ASSERT_OK_AND_ASSIGN(CorvaxClientWrapper * client, RemoteCorvaxClientWrapper::Get());
  // `options` still carries the token "conv", so the lookup finds the package stored by the
  // compilation above.
  options.set_enum_option_6(::tarpon::corvax_service::ENUM_OPTION_6_LOOKUP_BY_TOKEN);
  ASSERT_OK_AND_ASSIGN(const CompileResult found,
                       client->CompileSubgraphFlatbuffer(-1, 0, options));
  EXPECT_EQ(Read(found), package);
  options.set_model_token("never compiled");
  EXPECT_THAT(client->CompileSubgraphFlatbuffer(-1, 0, options),
              StatusIs(absl::StatusCode::kNotFound));
}

TEST(CompileServiceTest, RefusesModelsThatCannotRun) {
  test::ModelBuilder dangling;
  const int condition = dangling.AddInput({1}, "condition", tflite::TensorType_BOOL);
  tflite::IfOptionsT branches;
  // Index 5 does not exist in this model while 0 does, so the refusal must name the then branch.
  branches.then_subgraph_index = 5;
  branches.else_subgraph_index = 0;
  dangling.AddOperator(tflite::BuiltinOperator_IF, {condition, dangling.AddInput({4})},
                       {dangling.AddOutput({4})}, branches);
  EXPECT_THAT(
      Compile(dangling.Build(), {}),
      StatusIs(absl::StatusCode::kInvalidArgument, "The model calls subgraph 5, which it lacks."));
  // Sixty-four bytes of 7 are no valid flatbuffer, so the model is refused before its subgraphs
  // are examined.
  EXPECT_THAT(Compile(test::ModelBytes(64, 7), {}),
              StatusIs(absl::StatusCode::kInvalidArgument, "The model fails verification."));

  ASSERT_OK_AND_ASSIGN(CorvaxClientWrapper * client, RemoteCorvaxClientWrapper::Get());
  ASSERT_OK_AND_ASSIGN(const int fd, client->GetCorvaxFd());
  // The caller owns this descriptor. A successful close also shows that it was open.
  EXPECT_EQ(close(fd), 0);
}

}  // namespace
}  // namespace platforms::tarpon
