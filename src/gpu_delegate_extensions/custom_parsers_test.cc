// How the parsers of the custom operators treat the registration's version, on real nodes.
#include "tensorflow/lite/delegates/gpu/common/custom_parsers.h"

#include <any>
#include <memory>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "gpu_delegate_extensions/alignment_points_to_transform_matrix.h"
#include "gpu_delegate_extensions/landmarks_to_transform_matrix.h"
#include "gpu_delegate_extensions/testing/gpu_delegates.h"
#include "gtest/gtest.h"
#include "tensorflow/lite/delegates/gpu/common/model.h"
#include "tensorflow/lite/delegates/gpu/common/object_reader.h"
#include "tests/support/status_matchers.h"

namespace test {
namespace {

const Shape kMatrix = {1, 1, 4, 4};

// Stores the same 4x4 size under both spellings of the key, so that one set of options serves
// operators that look for different names.
std::vector<uint8_t> OutputSize() {
  return Options([](auto& fbb) {
    for (const char* key : {"output_size", "output_size_hw"}) {
      fbb.TypedVector(key, [&] {
        fbb.Int(4);
        fbb.Int(4);
      });
    }
  });
}

// One custom operator over runtime inputs of `inputs`, registered at version 1.
ModelBytes OneOperator(const std::string& code, const std::vector<Shape>& inputs,
                       const Shape& output, std::vector<uint8_t> options) {
  // Inputs are added in the order of `inputs`, and their indices keep that order for the operator,
  // so data comes before the matrix in the models with two inputs.
  ModelBuilder builder;
  std::vector<int> indices;
  indices.reserve(inputs.size());
  for (const Shape& input : inputs) indices.push_back(builder.AddInput(input));
  builder.AddCustomOperator(code, indices, {builder.AddOutput(output)}, std::move(options), 1);
  return builder.Build();
}

// Picks shapes that suit the named operator. The two transforming operators take data and a
// matrix; the matrix makers take one input and produce the 4x4 matrix; pooling keeps its shape and
// needs no options.
ModelBytes Model(const std::string& code) {
  if (code == "KeepIfMax2D") return OneOperator(code, {{1, 6, 6, 2}}, {1, 6, 6, 2}, {});
  if (code == "TransformLandmarks" || code == "TransformTensorBilinear") {
    const Shape data = code == "TransformLandmarks" ? Shape{1, 1, 1, 12} : Shape{1, 8, 8, 1};
    const Shape output = code == "TransformLandmarks" ? data : Shape{1, 4, 4, 1};
    return OneOperator(code, {data, kMatrix}, output, OutputSize());
  }
  // The prefix covers both landmarks names, which get 12 channels. The remaining operators, for
  // regions and alignment points, get 4.
  const Shape input = absl::StartsWith(code, "Landmarks") ? Shape{1, 1, 1, 12} : Shape{1, 1, 1, 4};
  return OneOperator(code, {input}, kMatrix, OutputSize());
}

struct Parsed {
  absl::Status supported, parsed;
  std::string graph;    // the types of the nodes and the shapes of the values
  // A copy, so it stays usable after the graph that held the node is destroyed.
  std::any attributes;  // of the last node
};

// Parses the model's only node as if it were registered at `version`.
Parsed Parse(const ModelBytes& model, int version) {
  const auto interpreter = MakeInterpreter(model.data(), &CustomOperatorResolver());
  auto* node_and_registration = interpreter->node_and_registration(0);
  const TfLiteNode& node = node_and_registration->first;
  // Copied so that the version can be changed without altering the interpreter's own registration.
  TfLiteRegistration registration = node_and_registration->second;
  registration.version = version;
  TfLiteContext* context = interpreter->primary_subgraph().context();
  const auto parser = tflite::gpu::NewCustomOperationParser(registration.custom_name);

  Parsed result;
  // Both steps run whatever the first one returns, so tests can compare their verdicts on the same
  // version.
  result.supported = parser->IsSupported(context, &node, &registration);
  tflite::gpu::GraphFloat32 graph;
  absl::flat_hash_map<int, tflite::gpu::Value*> values;
  tflite::gpu::ObjectReader reader(&graph, context, &node, &values);
  result.parsed = parser->Parse(&node, &registration, &graph, &reader);
  for (const tflite::gpu::Node* n : graph.nodes())
    absl::StrAppend(&result.graph, n->operation.type, " ");
  for (const tflite::gpu::Value* v : graph.values()) {
    absl::StrAppend(&result.graph, v->tensor.shape.b, "x", v->tensor.shape.h, "x",
                    v->tensor.shape.w, "x", v->tensor.shape.c, " ");
  }
  // A refused parse may leave no node behind; the attributes then stay empty.
  if (!graph.nodes().empty()) result.attributes = graph.nodes().back()->operation.attributes;
  return result;
}

TEST(CustomParsersTest, VersionedParsersTakeOnlyVersionsOneAndTwo) {
  struct Case {
    const char* code;
    const char* message;
  };
  const Case kCases[] = {
      {"RoIToTransformMatrix", "ROI operation can be of version 1 or 2 only."},
      {"Landmarks2TransformMatrix",
       "Landmarks To Transform Matrix operation can be of version 1 or 2 only."},
      {"TransformLandmarks", "Transform Landmarks operation can be of version 1 or 2 only."},
      {"TransformTensorBilinear",
       "Transform Tensor Bilinear operation can be of version 1 or 2 only."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.code);
    const ModelBytes model = Model(c.code);
    for (int version : {1, 2}) {
      const Parsed parsed = Parse(model, version);
      EXPECT_OK(parsed.supported);
      EXPECT_OK(parsed.parsed) << version;
    }
    // The two steps disagree on version 0: IsSupported checks just the upper bound and lets it
    // through, while Parse refuses it. Version 3 is refused by both.
    for (int version : {0, 3}) {
      SCOPED_TRACE(version);
      const Parsed parsed = Parse(model, version);
      EXPECT_EQ(parsed.supported.ok(), version == 0);
      EXPECT_THAT(parsed.parsed, StatusIs(absl::StatusCode::kUnimplemented, c.message));
    }
  }
}

// These parsers do not look at the version, so version 3 has to give the same graph as version 1.
TEST(CustomParsersTest, UnversionedParsersReadVersionThreeAsVersionOne) {
  for (const char* code : {"KeepIfMax2D", "AlignmentPointsToTransformMatrix"}) {
    SCOPED_TRACE(code);
    const ModelBytes model = Model(code);
    const Parsed one = Parse(model, 1);
    const Parsed three = Parse(model, 3);
    ASSERT_OK(one.parsed);
    EXPECT_OK(three.supported);
    ASSERT_OK(three.parsed);
    EXPECT_EQ(three.graph, one.graph);
  }
  // The graph string holds types and shapes but no attributes, so the output size needs a
  // comparison of its own.
  const ModelBytes alignment = Model("AlignmentPointsToTransformMatrix");
  using Alignment = tflite::gpu::AlignmentPointsToTransformMatrixAttributes;
  // Casts to a value and not to a pointer, because the Parsed result is a temporary that is gone
  // after this statement.
  const auto one = std::any_cast<Alignment>(Parse(alignment, 1).attributes);
  const auto three = std::any_cast<Alignment>(Parse(alignment, 3).attributes);
  EXPECT_EQ(three.output_size_hw, one.output_size_hw);
  // Pins the actual size. Without it, the comparison above would also pass if both parses had left
  // the size unread.
  EXPECT_EQ(one.output_size_hw, tflite::gpu::HW(4, 4));
}

// Crosses both names with both versions, so the name ending in V2 at version 1 must still give the
// V1 record, and the plain name at version 2 the V2 record.
TEST(CustomParsersTest, TheVersionAndNotTheNameChoosesTheLandmarksRecord) {
  for (const char* code : {"Landmarks2TransformMatrix", "Landmarks2TransformMatrixV2"}) {
    SCOPED_TRACE(code);
    const ModelBytes model = Model(code);
    const Parsed one = Parse(model, 1);
    const Parsed two = Parse(model, 2);
    ASSERT_OK(one.parsed);
    ASSERT_OK(two.parsed);
    // The pointer form of any_cast returns null when the stored type differs, so a non-null result
    // identifies the record's type.
    EXPECT_NE(std::any_cast<tflite::gpu::LandmarksToTransformMatrixV1Attributes>(&one.attributes),
              nullptr);
    EXPECT_NE(std::any_cast<tflite::gpu::LandmarksToTransformMatrixV2Attributes>(&two.attributes),
              nullptr);
  }
}

}  // namespace
}  // namespace test
