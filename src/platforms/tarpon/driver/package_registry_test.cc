/*
 * Builds packages in memory, good or spoiled, and checks what PackageRegistry makes of them: an
 * exact status, a logged warning, or the layers it describes. Builders make executables and layers
 * in object form; these are packed, wrapped in a multi-executable and then in a package. Where a
 * test must change a field of the package itself, it unpacks a written one, edits it and packs it
 * again. Results point into the package bytes, so those bytes stay alive while results are read.
 */
#include "platforms/tarpon/driver/package_registry.h"

#include <functional>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "stand_ins/android/log_capture.h"
#include "stand_ins/tarpon/package_writer.h"
#include "tests/support/status_matchers.h"

namespace platforms::tarpon::driver {
namespace {

using ::stand_in::control::LogCapture;
using ::stand_in::tarpon::Bytes;
using ::stand_in::tarpon::Pack;
using ::stand_in::tarpon::WritePackage;

// The batch size defaults to 1 because 0 is refused, which would hide what a case is really about.
api::ExecutableT ExecutableOfType(int16_t type, int batch_size = 1) {
  api::ExecutableT executable;
  executable.type = type;
  executable.batch_size = batch_size;
  return executable;
}

// Leaves size, shape, repeat count and details unset. Extents multiply: 2, 2 and 2 make 8
// elements.
std::unique_ptr<api::LayerT> MakeLayer(const std::string& name, int16_t data_type, int d0, int d1,
                                       int d2) {
  auto layer = std::make_unique<api::LayerT>();
  layer->name = name;
  layer->data_type = data_type;
  layer->dim_0 = d0;
  layer->dim_1 = d1;
  layer->dim_2 = d2;
  return layer;
}

// An executable of one input and one output layer, of 8 and 4 float elements.
api::ExecutableT TypicalExecutable(int16_t type = 0) {
  api::ExecutableT executable = ExecutableOfType(type);
  executable.input_layers.push_back(MakeLayer("image", 5, 2, 2, 2));
  executable.input_layers.back()->size_bytes = 32;
  executable.input_layers.back()->details.Set(api::InputLayerDetailsT());
  executable.output_layers.push_back(MakeLayer("map", 5, 1, 2, 2));
  executable.output_layers.back()->details.Set(api::OutputLayerDetailsT());
  return executable;
}

// Takes the bytes unchecked, so a broken executable can sit inside a multi-executable that is
// itself well formed.
Bytes MultiExecutableOf(const std::string& serialized) {
  api::MultiExecutableT multi_executable;
  multi_executable.serialized_executables.push_back(serialized);
  return Pack(multi_executable);
}

Bytes PackageWith(const api::PackageT& package, const char* identifier = "TPN1") {
  return Pack(package, identifier);
}

// Unpacks a freshly written package so that a test can change a field and pack it again with
// PackageWith. The executables stay serialized inside `multi_executable`, so only whole
// replacement of those bytes alters them.
api::PackageT PackageOf(const std::vector<api::ExecutableT>& executables) {
  const Bytes bytes = WritePackage(executables);
  api::PackageT package;
  flatbuffers::GetRoot<api::Package>(bytes.data())->UnPackTo(&package);
  return package;
}

// Returns the type by value, since the executable lies in `package`, which the caller may pass as
// a temporary.
absl::StatusOr<int> MainType(const Bytes& package) {
  VORA_ASSIGN_OR_RETURN(const ExecutablesByType executables,
                        PackageRegistry::ExtractExecutables(package.data(), package.size()));
  VORA_ASSIGN_OR_RETURN(const api::Executable* main,
                        PackageRegistry::GetMainExecutable(executables));
  return main->type();
}

struct TypeCase {
  std::vector<int16_t> types;
  absl::StatusCode code;
  int main_type;  // When accepted.
  const char* message;
};

// Of {1, 2} the main one is 2; of {2, 1, 0} it is 0, though it stands last. {0, 1} is refused
// although both types occur in accepted sets. {0, 0, 1} must be reported as a repeat, not as the
// combination that would remain once equal types were merged.
TEST(PackageRegistryTest, AcceptsTheKnownSetsOfExecutablesAndPicksTheMainOne) {
  const TypeCase kCases[] = {
      {{7}, absl::StatusCode::kOk, 7, ""},
      {{1, 2}, absl::StatusCode::kOk, 2, ""},
      {{2, 1, 0}, absl::StatusCode::kOk, 0, ""},
      {{0, 1},
       absl::StatusCode::kInvalidArgument,
       0,
       "Invalid combination of executables in the package."},
      {{0, 1, 3},
       absl::StatusCode::kInvalidArgument,
       0,
       "Invalid combination of executables in the package."},
      {{0, 1, 2, 3},
       absl::StatusCode::kInvalidArgument,
       0,
       "Found executable types that are not yet supported."},
      {{0, 0, 1},
       absl::StatusCode::kInvalidArgument,
       0,
       "Multiple executables of the same type were found in the package."},
  };
  for (const TypeCase& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.types));
    std::vector<api::ExecutableT> executables;
    for (int16_t type : c.types) executables.push_back(ExecutableOfType(type));
    const absl::StatusOr<int> main = MainType(WritePackage(executables));
    if (c.code == absl::StatusCode::kOk) {
      EXPECT_THAT(main, IsOkAndHolds(c.main_type));
    } else {
      EXPECT_THAT(main, StatusIs(c.code, c.message));
    }
  }
}

// The message is compared as well as the code, because several checks share a code and only the
// text tells which one refused.
TEST(PackageRegistryTest, RefusesBadPackagesInTheOrderOfItsChecks) {
  api::PackageT too_new = PackageOf({TypicalExecutable()});
  too_new.min_runtime_version = 15;
  api::PackageT multi_chip = PackageOf({TypicalExecutable()});
  multi_chip.multi_chip_marker = -1;
  multi_chip.multi_executable.clear();  // The marker is met first.
  // Here the multi-executable bytes are gone altogether. `empty_multi_executable` below keeps
  // them, but they hold an empty list, which is a different error.
  api::PackageT without_executables = PackageOf({});
  without_executables.multi_executable.clear();
  api::PackageT short_multi_executable = PackageOf({});
  short_multi_executable.multi_executable.assign(8, 0);
  api::PackageT empty_multi_executable = PackageOf({});
  api::PackageT short_executable = PackageOf({});
  // The multi-executable around these 11 bytes is well formed, so the refusal has to come from
  // verifying the executable.
  short_executable.multi_executable = MultiExecutableOf(std::string(11, '\0'));
  api::PackageT zero_batch = PackageOf({TypicalExecutable(1), ExecutableOfType(2, 0)});
  api::PackageT short_nested = PackageOf({TypicalExecutable()});
  // The outer package is good, so this case needs verification to go down into the nested ones.
  short_nested.nested_packages.push_back(std::make_unique<api::PackageReferenceT>());
  short_nested.nested_packages.back()->package.assign(11, 0);

  // In "root outside" the first four bytes are the little-endian root offset, 200, far past the
  // end of the 12-byte buffer, while the identifier is right.
  const struct {
    const char* name;
    Bytes package;
    absl::StatusCode code;
    std::string message;
  } kCases[] = {
      {"too short", Bytes(11, 0), absl::StatusCode::kInternal, "Package verification failed."},
      {"root outside", Bytes{200, 0, 0, 0, 'T', 'P', 'N', '1', 0, 0, 0, 0},
       absl::StatusCode::kInternal, "Package verification failed."},
      {"nested package too short", PackageWith(short_nested), absl::StatusCode::kInternal,
       "Package verification failed."},
      {"too new", PackageWith(too_new), absl::StatusCode::kFailedPrecondition,
       "Package requires runtime version (15), which is newer than this runtime version (14)."},
      {"multi-chip", PackageWith(multi_chip), absl::StatusCode::kFailedPrecondition,
       "This is a multi-chip package."},
      {"no multi-executable", PackageWith(without_executables),
       absl::StatusCode::kFailedPrecondition, "No executables to register."},
      {"short multi-executable", PackageWith(short_multi_executable), absl::StatusCode::kInternal,
       "MultiExecutable verification failed."},
      {"no executable", PackageWith(empty_multi_executable), absl::StatusCode::kNotFound,
       "No executables provided."},
      {"short executable", PackageWith(short_executable), absl::StatusCode::kInvalidArgument,
       "Executable verification failed."},
      {"batch size 0 beside the main one", PackageWith(zero_batch),
       absl::StatusCode::kInvalidArgument, "Executable has invalid batch size."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(PackageRegistry::GetMainExecutableLayersInfo(c.package.data(), c.package.size()),
                StatusIs(c.code, c.message));
  }
}

TEST(PackageRegistryTest, OnlyWarnsOfOldVersionsAndForeignIdentifiers) {
  const struct {
    int version;
    const char* identifier;
    const char* warning;
  } kCases[] = {
      {14, "TPN1", nullptr},
      {10, "TPN1", nullptr},
      {9, "TPN1", "Minimum runtime version required by package (9) is lower than expected (10)."},
      {0, "TPN1", "Minimum runtime version required by package (0) is lower than expected (10)."},
      {14, "ABCD", "Package file identifier ABCD not supported."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.version);
    const Bytes package = WritePackage({TypicalExecutable()}, c.identifier, c.version);
    // Made after the package is written, so only lines logged while reading it are counted.
    const LogCapture log;
    EXPECT_OK(PackageRegistry::GetMainExecutableLayersInfo(package.data(), package.size()));
    EXPECT_EQ(log.Lines().size(), c.warning != nullptr ? 1u : 0u);
    if (c.warning != nullptr) {
      EXPECT_TRUE(log.Contains(c.warning));
    }
  }
}

TEST(PackageRegistryTest, DescribesTheLayersOfTheMainExecutable) {
  // Of types 1 and 2 the main one is 2. The other executable is written first, so simply taking
  // the first would show the layer "other" and fail.
  api::ExecutableT main = TypicalExecutable(2);
  // No size is set here, so it must be derived: 2 * 3 * 4 = 24 elements of 2 bytes make the 48
  // expected below.
  main.output_layers.push_back(MakeLayer("boxes", 4, 2, 3, 4));
  main.output_layers.back()->details.type =
      static_cast<api::LayerDetails>(3);  // Unknown details still verify.
  api::ExecutableT other = ExecutableOfType(1);
  other.input_layers.push_back(MakeLayer("other", 0, 1, 1, 1));
  const Bytes package = WritePackage({other, main});

  ASSERT_OK_AND_ASSIGN(
      const std::unique_ptr<ExecutableLayersInfo> info,
      PackageRegistry::GetMainExecutableLayersInfo(package.data(), package.size()));
  // Asserted rather than expected, because the lines below dereference these layers and a missing
  // one would be null.
  ASSERT_EQ(info->NumInputLayers(), 1);
  ASSERT_EQ(info->NumOutputLayers(), 2);
  EXPECT_EQ(info->InputLayer(0)->layer()->name()->str(), "image");
  // An index past the end or below 0 yields null.
  EXPECT_EQ(info->InputLayer(1), nullptr);
  EXPECT_EQ(info->InputLayer(-1), nullptr);
  EXPECT_EQ(info->InputLayerSizeBytes(0), 32u);
  EXPECT_EQ(info->OutputLayer(0)->layer()->name()->str(), "map");
  EXPECT_NE(info->OutputLayer(0)->output_layer(), nullptr);
  EXPECT_EQ(info->OutputLayer(1)->output_layer(), nullptr);
  EXPECT_EQ(info->OutputLayerSizeBytes(1), 48u);
  EXPECT_EQ(info->OutputLayerElementCount(1), 24u);
  // The package bytes are not copied.
  EXPECT_GE(reinterpret_cast<const uint8_t*>(info->InputLayer(0)->layer()), package.data());
  EXPECT_LT(reinterpret_cast<const uint8_t*>(info->InputLayer(0)->layer()),
            package.data() + package.size());
}

TEST(PackageRegistryTest, CountsEveryRepeatOfALayer) {
  api::ExecutableT main = TypicalExecutable();
  main.input_layers[0]->repeat_count = 3;  // 32 bytes and 8 elements a repeat.
  // "map" has 1 * 2 * 2 = 4 elements of 4 bytes, so two repeats make 8 elements and 32 bytes.
  main.output_layers[0]->repeat_count = 2;
  main.output_layers.push_back(MakeLayer("boxes", 5, 9, 9, 9));
  main.output_layers.back()->repeat_count = 2;
  main.output_layers.back()->shape = std::make_unique<api::TensorShapeT>();
  // Both ends of a range count: [0, 3] is 4 and [2, 2] is 1, so the shape holds 4 elements, or 32
  // bytes over two repeats. The extents give 9 * 9 * 9 = 729 elements, or 1458 over two.
  main.output_layers.back()->shape->dimensions = {api::DimRange(0, 3), api::DimRange(2, 2)};
  main.output_layers.back()->details.Set(api::OutputLayerDetailsT());
  const Bytes package = WritePackage({main});
  ASSERT_OK_AND_ASSIGN(
      const std::unique_ptr<ExecutableLayersInfo> info,
      PackageRegistry::GetMainExecutableLayersInfo(package.data(), package.size()));
  EXPECT_EQ(info->InputLayerSizeBytes(0), 96u);
  EXPECT_EQ(info->InputLayerElementCount(0), 24u);
  EXPECT_EQ(info->OutputLayerSizeBytes(0), 32u);
  EXPECT_EQ(info->OutputLayerElementCount(0), 8u);
  // The shape, not the extents, counts the elements of the size; the count never takes it.
  EXPECT_EQ(info->OutputLayerSizeBytes(1), 32u);
  EXPECT_EQ(info->OutputLayerElementCount(1), 1458u);
}

TEST(PackageRegistryTest, RefusesLayersThatNothingCouldSizeOrBind) {
  auto nameless = [](api::ExecutableT& e) { e.input_layers[0]->name.clear(); };
  auto unknown_type = [](api::ExecutableT& e) { e.output_layers[0]->data_type = 10; };
  auto reversed = [](api::ExecutableT& e) {
    e.output_layers[0]->shape = std::make_unique<api::TensorShapeT>();
    // The first range is good, so the check must look beyond it to find the one that ends before
    // it starts.
    e.output_layers[0]->shape->dimensions = {api::DimRange(0, 3), api::DimRange(2, 1)};
  };
  const struct {
    const char* message;
    // Applied to a fresh TypicalExecutable each time, so one case's damage cannot reach the next.
    std::function<void(api::ExecutableT&)> spoil;
  } kCases[] = {
      {"The input layer 0 has no name.", nameless},
      {"The output layer \"map\" has the unknown data type 10.", unknown_type},
      {"The output layer \"map\" has the reversed range [2, 1].", reversed},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.message);
    api::ExecutableT executable = TypicalExecutable();
    c.spoil(executable);
    // The object API leaves an empty name out of the buffer.
    const Bytes bytes = Pack(executable);
    api::PackageT package = PackageOf({});
    package.multi_executable = MultiExecutableOf(std::string(bytes.begin(), bytes.end()));
    const Bytes whole = PackageWith(package);
    EXPECT_THAT(PackageRegistry::GetMainExecutableLayersInfo(whole.data(), whole.size()),
                StatusIs(absl::StatusCode::kInvalidArgument, c.message));
  }
}

// Depth 5 must pass and depth 100 must fail verification. The exact limit in between is left open,
// so it may move without breaking this test.
TEST(PackageRegistryTest, BoundsTheNestingOfPackages) {
  const auto nest = [](int depth) {
    Bytes package = WritePackage({TypicalExecutable()});
    // Each round wraps the package so far in a new one, so nest(2) holds three packages in all.
    for (int i = 0; i < depth; ++i) {
      api::PackageT outer = PackageOf({TypicalExecutable()});
      outer.nested_packages.push_back(std::make_unique<api::PackageReferenceT>());
      outer.nested_packages.back()->package = package;
      package = PackageWith(outer);
    }
    return package;
  };
  const Bytes shallow = nest(5);
  EXPECT_OK(PackageRegistry::ExtractExecutables(shallow.data(), shallow.size()));
  const Bytes deep = nest(100);
  EXPECT_THAT(PackageRegistry::ExtractExecutables(deep.data(), deep.size()),
              StatusIs(absl::StatusCode::kInternal, "Package verification failed."));
}

// Run under the address sanitizer, this shows that no damaged package is read outside its bytes.
TEST(PackageRegistryTest, SurvivesTruncatedAndMutatedPackages) {
  api::ExecutableT main = TypicalExecutable(2);
  main.output_layers[0]->shape = std::make_unique<api::TensorShapeT>();
  main.output_layers[0]->shape->dimensions = {api::DimRange(0, 3)};
  main.code.assign(40, 7);
  const Bytes package = WritePackage({ExecutableOfType(1), main});
  ASSERT_OK(PackageRegistry::GetMainExecutableLayersInfo(package.data(), package.size()));

  const LogCapture quiet;  // Foreign identifiers warn.
  for (size_t size = 0; size < package.size(); ++size) {
    // Copied to its own length so that a read past the end leaves the allocation, where the
    // sanitizer sees it. Passing `package` with a smaller size would hide such a read.
    const Bytes truncated(package.begin(), package.begin() + size);
    EXPECT_FALSE(
        PackageRegistry::GetMainExecutableLayersInfo(truncated.data(), truncated.size()).ok());
  }
  int accepted = 0;
  for (size_t at = 0; at < package.size(); ++at) {
    // These are XOR masks: 0x80 flips the top bit, 0x7f the other seven, 0xff all eight, and 0x00
    // leaves the byte alone. A byte 0x05 becomes 0x04 under 0x01.
    for (uint8_t value : {0x00, 0x01, 0x7f, 0x80, 0xff}) {
      Bytes mutated = package;
      mutated[at] ^= value;
      const auto info =
          PackageRegistry::GetMainExecutableLayersInfo(mutated.data(), mutated.size());
      if (!info.ok()) continue;
      ++accepted;
      // The sizes are dropped; computing them is the point, as it reads the accepted layers in
      // `mutated`, which lives until this round ends.
      for (int i = 0; i < (*info)->NumInputLayers(); ++i) (*info)->InputLayer(i)->SizeBytes();
      for (int i = 0; i < (*info)->NumOutputLayers(); ++i) (*info)->OutputLayer(i)->SizeBytes();
    }
  }
  EXPECT_GT(accepted, 0);  // Mutations of unread bytes remain readable.
}

}  // namespace
}  // namespace platforms::tarpon::driver
