/*
 * Exercises the output copy and the type check on their own, without an interpreter or NNAPI.
 * Layer packs a small flatbuffer, and an OutputLayerInformation over it tells the functions the
 * layer's type and extents. The packed bytes have to outlive that view, because the flatbuffer
 * root points into them.
 */
#include "platforms/tarpon/nnapi/custom_op_user_data.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "gmock/gmock.h"
#include "stand_ins/tarpon/package_writer.h"
#include "tests/support/status_matchers.h"

namespace platforms::tarpon::nnapi {
namespace {

using ::testing::HasSubstr;

// A layer of `data_type` with the three extents.
stand_in::tarpon::Bytes Layer(int16_t data_type, int dim_0, int dim_1, int dim_2) {
  api::LayerT layer;
  layer.name = "out";
  layer.data_type = data_type;
  layer.dim_0 = dim_0;
  layer.dim_1 = dim_1;
  layer.dim_2 = dim_2;
  layer.details.Set(api::OutputLayerDetailsT());
  return stand_in::tarpon::Pack(layer);
}

// With scale 0.5 and zero point 10 the values become 13.8, -30, 410, NaN, a huge positive and a
// huge negative number. Truncation makes the first 13, and clamping turns the rest into 0, 255, 0,
// 255 and 0.
TEST(CopyOutputTest, NarrowsFloatVectorsToQuantizedBytesWithClamping) {
  const stand_in::tarpon::Bytes bytes = Layer(5, 1, 1, 6);
  const api::OutputLayerInformation layer(flatbuffers::GetRoot<api::Layer>(bytes.data()));
  const std::vector<float> source = {1.9f, -20.0f, 200.0f, std::nanf(""), 1e30f, -1e30f};
  // 77 is not among the expected bytes, so an element left unwritten would show.
  std::vector<uint8_t> target(source.size(), 77);
  TfLiteTensor tensor{};
  tensor.type = kTfLiteUInt8;
  tensor.data.raw = reinterpret_cast<char*>(target.data());
  tensor.bytes = target.size();
  tensor.params = {.scale = 0.5f, .zero_point = 10};
  ASSERT_OK(CopyOutput(&tensor, 0, target.size(), layer,
                       reinterpret_cast<const uint8_t*>(source.data())));
  EXPECT_THAT(target, ::testing::ElementsAre(13, 0, 255, 0, 255, 0));
}

// The same uint8 tensor is filled twice, first from an int16 vector and then from a byte layer
// that is no vector.
TEST(CopyOutputTest, NarrowsInt16VectorsAndCopiesEverythingElse) {
  const stand_in::tarpon::Bytes vector = Layer(1, 1, 1, 3);
  const std::vector<int16_t> source = {-5, 100, 300};
  std::vector<uint8_t> target(3);
  TfLiteTensor tensor{};
  tensor.type = kTfLiteUInt8;
  tensor.data.raw = reinterpret_cast<char*>(target.data());
  // The count of 3 is in target bytes, although the source holds 6.
  ASSERT_OK(CopyOutput(&tensor, 0, 3,
                       api::OutputLayerInformation(flatbuffers::GetRoot<api::Layer>(vector.data())),
                       reinterpret_cast<const uint8_t*>(source.data())));
  EXPECT_THAT(target, ::testing::ElementsAre(0, 100, 255));

  // Not a vector: the bytes as they are.
  const stand_in::tarpon::Bytes image = Layer(0, 1, 3, 1);
  // A second extent of 3 rules out narrowing, so these bytes must overwrite the earlier result
  // unchanged.
  const std::vector<uint8_t> raw = {9, 8, 7};
  ASSERT_OK(CopyOutput(&tensor, 0, 3,
                       api::OutputLayerInformation(flatbuffers::GetRoot<api::Layer>(image.data())),
                       raw.data()));
  EXPECT_EQ(target, raw);
}

// A uint8 tensor over layer type 5 appears twice: accepted with the 1 x 1 output layer, refused as
// an input, where the layer pointer is null.
TEST(CheckLayerDataTypeTest, AcceptsEachLayerTypeWithItsTensorType) {
  const stand_in::tarpon::Bytes vector = Layer(5, 1, 1, 4);
  const api::OutputLayerInformation output(flatbuffers::GetRoot<api::Layer>(vector.data()));
  struct Case {
    TfLiteType type;
    int data_type;
    bool output;
    bool accepted;
  };
  for (const Case& c : std::vector<Case>{{kTfLiteUInt8, 0, false, true},
                                         {kTfLiteInt16, 1, false, true},
                                         {kTfLiteInt32, 2, false, true},
                                         {kTfLiteFloat16, 4, false, true},
                                         {kTfLiteFloat32, 5, false, true},
                                         {kTfLiteInt8, 8, false, true},
                                         {kTfLiteInt16, 9, false, true},
                                         {kTfLiteUInt8, 5, true, true},
                                         {kTfLiteUInt8, 5, false, false},
                                         {kTfLiteFloat32, 2, false, false}}) {
    SCOPED_TRACE(c.data_type);
    EXPECT_EQ(CheckLayerDataType(c.type, c.data_type, c.output ? &output : nullptr).ok(),
              c.accepted);
  }
  // The numbers in the message are the enumerator values of the tensor's type and of the expected
  // one.
  EXPECT_THAT(CheckLayerDataType(kTfLiteFloat32, 2, nullptr).message(),
              HasSubstr("tf_lite_type != kTfLiteInt32 (1 != 2)"));
  // These codes are the gaps between the handled ones and the neighbours just outside them, so the
  // default branch must name each.
  for (const int code : {3, 6, 7, -1, 10}) {
    EXPECT_EQ(CheckLayerDataType(kTfLiteUInt8, code, nullptr).message(),
              "Unsupported layer data type in custom op handler: " + std::to_string(code));
  }
  EXPECT_EQ(TfLiteTypeSizeBytes(kTfLiteBool).status().message(),
            "Unsupported data type in custom op handler: 6");
}

}  // namespace
}  // namespace platforms::tarpon::nnapi
