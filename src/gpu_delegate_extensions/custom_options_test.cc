// How the custom operators read their options.
#include "gpu_delegate_extensions/custom_options.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "gpu_delegate_extensions/alignment_points_to_transform_matrix.h"
#include "gpu_delegate_extensions/keep_if_max_2d_pt2.h"
#include "gpu_delegate_extensions/landmarks_to_transform_matrix.h"
#include "gpu_delegate_extensions/roi_to_transform_matrix.h"
#include "gpu_delegate_extensions/transform_tensor_bilinear.h"
#include "gtest/gtest.h"
#include "tensorflow/lite/delegates/gpu/common/custom_parsers.h"
#include "tests/support/status_matchers.h"

namespace tflite {
namespace gpu {
namespace {

using Entries = std::function<void(flexbuffers::Builder&)>;

// Builds a finished FlexBuffer whose root is a map filled by `entries`. The bytes are returned by
// value, and the caller has to keep them alive while it reads from them.
std::vector<uint8_t> Map(const Entries& entries) {
  flexbuffers::Builder fbb;
  fbb.Map([&] { entries(fbb); });
  fbb.Finish();
  return fbb.GetBuffer();
}

// The reference points into `options`, so it must not outlive that vector. Passing a temporary
// works when the value is consumed within the same full expression, as the number tests do.
flexbuffers::Reference Value(const std::vector<uint8_t>& options) {
  return ReadOptions(options.data(), options.size())["value"];
}

// Reads the same stored value both as a size and as pairs. The two differ on a short list: a
// missing second element is 0 in a size, while a lone index is repeated in a pair.
TEST(CustomOptionsTest, ListsAreVariableLengthTypedVectors) {
  struct Case {
    const char* name;
    Entries value;
    HW hw;
    std::vector<int2> pairs;
  };
  const Case kCases[] = {
      {"two",
       [](auto& fbb) {
         fbb.TypedVector("value", [&] {
           fbb.Int(32);
           fbb.Int(24);
         });
       },
       HW(32, 24),
       {int2(32, 24)}},
      {"one",
       [](auto& fbb) { fbb.TypedVector("value", [&] { fbb.Int(256); }); },
       HW(256, 0),
       {int2(256, 256)}},
      {"odd",
       [](auto& fbb) {
         // The size takes the first two elements and ignores the 9. The pairs take (3, 7) and
         // then, the count being odd, the leftover 9 twice.
         fbb.TypedVector("value", [&] {
           fbb.Int(3);
           fbb.Int(7);
           fbb.Int(9);
         });
       },
       HW(3, 7),
       {int2(3, 7), int2(9, 9)}},
      {"floats",
       [](auto& fbb) {
         // Conversion drops the fraction towards zero, so 2.9 becomes 2 and -1.5 becomes -1, not
         // -2.
         fbb.TypedVector("value", [&] {
           fbb.Float(2.9f);
           fbb.Float(-1.5f);
         });
       },
       HW(2, -1),
       {int2(2, -1)}},
      {"empty", [](auto& fbb) { fbb.TypedVector("value", [] {}); }, HW(0, 0), {}},
      {"untyped",
       [](auto& fbb) {
         // Mixed element types need an untyped vector, which OptionList replaces with the empty
         // list. Even the leading 4 is therefore not read.
         fbb.Vector("value", [&] {
           fbb.Int(4);
           fbb.String("x");
         });
       },
       HW(0, 0),
       {}},
      {"fixed length",
       [](auto& fbb) {
         // FlexBuffers gives vectors of fixed length their own types, for which IsTypedVector is
         // false, so these two integers also read as an empty list.
         const int32_t values[] = {5, 6};
         fbb.FixedTypedVector("value", values, 2);
       },
       HW(0, 0),
       {}},
      {"scalar", [](auto& fbb) { fbb.Int("value", 7); }, HW(0, 0), {}},
      {"absent", [](auto&) {}, HW(0, 0), {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Kept in a local because the references made from it below point into its bytes.
    const std::vector<uint8_t> options = Map(c.value);
    EXPECT_EQ(OptionHW(Value(options)), c.hw);
    EXPECT_EQ(OptionPairs(Value(options)), c.pairs);
  }
}

// The stored type need not match the requested one: floats are truncated, numeric strings are
// parsed, integers widen to float, and a missing key gives 0.
TEST(CustomOptionsTest, NumbersConvert) {
  EXPECT_EQ(OptionInt(Value(Map([](auto& fbb) { fbb.Float("value", 4.9f); }))), 4);
  EXPECT_EQ(OptionInt(Value(Map([](auto& fbb) { fbb.String("value", "12"); }))), 12);
  EXPECT_EQ(OptionFloat(Value(Map([](auto& fbb) { fbb.Int("value", 5); }))), 5.0f);
  EXPECT_EQ(OptionFloat(Value(Map([](auto& fbb) { fbb.String("value", "2.5"); }))), 2.5f);
  EXPECT_EQ(OptionFloat(Value(Map([](auto&) {}))), 0.0f);
}

TEST(CustomOptionsTest, NumbersOutOfRangeSaturate) {
  // Stores a double, since a float could not hold 1e300 and the value would be lost before the
  // conversion under test.
  const auto number = [](double value) {
    return Map([=](auto& fbb) { fbb.Double("value", value); });
  };
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(OptionInt(Value(number(1e300))), std::numeric_limits<int32_t>::max());
  // -3e9 lies below the smallest int32_t, -2147483648, and is clamped to it.
  EXPECT_EQ(OptionInt(Value(number(-3e9))), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(OptionInt(Value(number(kNaN))), 0);
  // List elements go through OptionInt too, so they must saturate just as single values do.
  EXPECT_EQ(OptionInt(Value(Map([](auto& fbb) {
                        fbb.TypedVector("value", [&] { fbb.Double(-1e300); });
                      })).AsTypedVector()[0]),
            std::numeric_limits<int32_t>::min());
  // OptionFloat compares the magnitude with the largest float and copies the sign onto infinity,
  // hence the pair of opposite cases.
  EXPECT_EQ(OptionFloat(Value(number(1e300))), std::numeric_limits<float>::infinity());
  EXPECT_EQ(OptionFloat(Value(number(-1e300))), -std::numeric_limits<float>::infinity());
  // NaN fails the magnitude comparison and passes through the cast unchanged. It has to be tested
  // with isnan because it compares unequal to itself.
  EXPECT_TRUE(std::isnan(OptionFloat(Value(number(kNaN)))));
}

TEST(CustomOptionsTest, DamagedOptionsReadAsAnEmptyMap) {
  const std::vector<uint8_t> options = Map([](auto& fbb) {
    fbb.Int("kernel_height", 5);
    fbb.TypedVector("output_size", [&] {
      fbb.Int(32);
      fbb.Int(24);
    });
  });
  // Proves that the intact buffer is readable, so that the empty maps below come from the damage
  // and not from a bad fixture.
  ASSERT_EQ(OptionInt(ReadOptions(options.data(), options.size())["kernel_height"]), 5);
  // Every truncation, read from a copy of its own size, so that the sanitizer sees any overread.
  for (size_t size = 0; size < options.size(); ++size) {
    const std::vector<uint8_t> truncated(options.begin(), options.begin() + size);
    const flexbuffers::Map map = ReadOptions(truncated.data(), truncated.size());
    EXPECT_EQ(map.size(), 0u) << size;
  }
  // A FlexBuffer ends with the root value, its packed type and its byte width, so a root one byte
  // wide is the third byte from the end.
  std::vector<uint8_t> corrupt = options;
  corrupt[corrupt.size() - 3] = 0xff;  // The root's offset.
  EXPECT_EQ(ReadOptions(corrupt.data(), corrupt.size()).size(), 0u);
  // No byte after this map's only key is zero, so that, unterminated, it runs to the end.
  std::vector<uint8_t> unterminated_key = Map([](auto& fbb) { fbb.Int("kernel_height", 5); });
  // The key's characters are written ahead of the map's other data, so the first zero in the
  // buffer is the key's terminator.
  const auto terminator = std::find(unterminated_key.begin(), unterminated_key.end(), 0);
  // Checks the premise of this case. With a second zero further on, the overwritten key would
  // still end inside the buffer and the map would be accepted.
  ASSERT_EQ(std::count(terminator, unterminated_key.end(), 0), 1);
  *terminator = 'x';
  EXPECT_EQ(ReadOptions(unterminated_key.data(), unterminated_key.size()).size(), 0u);
  EXPECT_EQ(ReadOptions(nullptr, 0).size(), 0u);
  // A well-formed buffer whose root is an integer: it passes verification, and AsMap then yields
  // the empty map.
  const std::vector<uint8_t> not_a_map = [] {
    flexbuffers::Builder fbb;
    fbb.Int(3);
    fbb.Finish();
    return fbb.GetBuffer();
  }();
  EXPECT_EQ(ReadOptions(not_a_map.data(), not_a_map.size()).size(), 0u);
}

// The node borrows the bytes and does not copy them, so `options` has to outlive the node. Callers
// keep the vector in a local for this reason.
TfLiteNode NodeWithOptions(const std::vector<uint8_t>& options) {
  TfLiteNode node = {};
  node.custom_initial_data = options.data();
  node.custom_initial_data_size = options.size();
  return node;
}

TEST(KeepIfMax2dOptionsTest, MakeASameSizePooling) {
  struct Case {
    Entries entries;
    HW kernel, prepended, appended;
    float replace_value;
  };
  // With stride 1, a kernel of k needs k - 1 cells of padding to keep the size, and the extra cell
  // of an even kernel goes in front. Height 4 needs 3, split into 2 before and 1 after; width 1
  // needs none; the default of 3 gets 1 on each side.
  const Case kCases[] = {
      {[](auto&) {}, HW(3, 3), HW(1, 1), HW(1, 1), 0},
      {[](auto& fbb) {
         fbb.Int("kernel_height", 4);
         fbb.Int("kernel_width", 1);
       },
       HW(4, 1), HW(2, 0), HW(1, 0), 0},
      {[](auto& fbb) { fbb.Int("replace_value", 5); }, HW(3, 3), HW(1, 1), HW(1, 1), 5},
      {[](auto& fbb) { fbb.String("replace_value", "2.5"); }, HW(3, 3), HW(1, 1), HW(1, 1), 2.5},
  };
  for (const Case& c : kCases) {
    const std::vector<uint8_t> options = Map(c.entries);
    const TfLiteNode node = NodeWithOptions(options);
    Pooling2DAttributes pooling;
    KeepIfMax2dPt2Attributes attr;
    // The parser fills two records from one option map: the pooling geometry and the replacement
    // value.
    ASSERT_OK(ReadKeepIfMax2dPt2Attributes(&node, &pooling, &attr));
    EXPECT_EQ(pooling.type, PoolingType::MAX);
    EXPECT_EQ(pooling.strides, HW(1, 1));
    EXPECT_EQ(pooling.kernel, c.kernel);
    EXPECT_EQ(pooling.padding.prepended, c.prepended);
    EXPECT_EQ(pooling.padding.appended, c.appended);
    EXPECT_EQ(attr.replace_value, c.replace_value);
  }
}

// This operator rejects a key it does not know, even next to valid ones, and the expected message
// is the key itself.
TEST(KeepIfMax2dOptionsTest, UnknownKeyIsTheError) {
  const std::vector<uint8_t> options = Map([](auto& fbb) {
    fbb.Int("kernel_height", 4);
    fbb.Int("stride", 2);
  });
  const TfLiteNode node = NodeWithOptions(options);
  Pooling2DAttributes pooling;
  KeepIfMax2dPt2Attributes attr;
  EXPECT_THAT(ReadKeepIfMax2dPt2Attributes(&node, &pooling, &attr),
              StatusIs(absl::StatusCode::kInvalidArgument, "stride"));
}

TEST(CustomOptionsTest, AlignmentReadsEveryField) {
  AlignmentPointsToTransformMatrixAttributes attr;
  BHWC shape;
  const std::vector<uint8_t> options = Map([](auto& fbb) {
    fbb.TypedVector("output_size_hw", [&] {
      fbb.Int(48);
      fbb.Int(64);
    });
    fbb.Float("target_rotation", 0.5f);
    fbb.Float("scale_x", 1.5f);
    fbb.Float("scale_y", 2.5f);
    // Stored as an integer although the field is a float, so the conversion is covered along with
    // the lookup.
    fbb.Int("shift_x", 3);
    fbb.Float("shift_y", -4);
    // An unknown key is ignored here, unlike in KeepIfMax2D, where it is an error.
    fbb.Int("unused", 1);
  });
  ASSERT_OK(ReadAlignmentPointsToTransformMatrixAttributes(options.data(), options.size(), &attr,
                                                           &shape));
  EXPECT_EQ(attr.output_size_hw, HW(48, 64));
  EXPECT_EQ(attr.target_rotation, 0.5f);
  EXPECT_EQ(attr.scale_x, 1.5f);
  EXPECT_EQ(attr.scale_y, 2.5f);
  EXPECT_EQ(attr.shift_x, 3.0f);
  EXPECT_EQ(attr.shift_y, -4.0f);
  EXPECT_EQ(shape, BHWC(1, 1, 4, 4));
}

TEST(CustomOptionsTest, VersionsReadTheirOwnKeys) {
  BHWC shape;
  RoIToTransformMatrixAttributes roi;
  // One buffer carries the keys of both versions, so each reader shows which key it takes and that
  // it leaves the other alone.
  const std::vector<uint8_t> both = Map([](auto& fbb) {
    fbb.TypedVector("output_size", [&] { fbb.Int(32); });
    fbb.Int("output_width", 64);
  });
  ASSERT_OK(ReadRoIToTransformMatrixV1Attributes(both.data(), both.size(), &roi, &shape));
  // The list has a single element, so the height is 32 and the missing width reads as 0.
  EXPECT_EQ(roi.output_size, HW(32, 0));
  EXPECT_EQ(roi.version, 1);
  // Reuses the record filled by version 1. The height must fall from 32 to 0, which shows that the
  // reader overwrites the whole size and keeps nothing from the earlier read.
  ASSERT_OK(ReadRoIToTransformMatrixV2Attributes(both.data(), both.size(), &roi, &shape));
  EXPECT_EQ(roi.output_size, HW(0, 64));
  EXPECT_EQ(roi.version, 2);

  LandmarksToTransformMatrixV2Attributes landmarks;
  const std::vector<uint8_t> v2 = Map([](auto& fbb) {
    fbb.TypedVector("subset_idxs", [&] {
      fbb.Int(0);
      fbb.Int(1);
      fbb.Int(2);
      fbb.Int(3);
    });
    // The reader does not take this key: the multiplier is expected to stay 1. A rewrite of the
    // graph sets it later from a multiplication node.
    fbb.Float("multiplier", 3);
  });
  ASSERT_OK(ReadLandmarksToTransformMatrixV2Attributes(v2.data(), v2.size(), &landmarks, &shape));
  EXPECT_EQ(landmarks.subset_idxs, (std::vector<int2>{int2(0, 1), int2(2, 3)}));
  EXPECT_EQ(landmarks.multiplier, 1.0f);
}

// Version 1 accepts a missing mode or "bilinear" and rejects other strings and values that are not
// strings. Version 2 does not examine the mode at all, so "nearest" passes.
TEST(CustomOptionsTest, TransformTensorTakesOnlyBilinear) {
  struct Case {
    int version;
    Entries mode;
    bool ok;
  };
  const Case kCases[] = {
      {1, [](auto&) {}, true},
      {1, [](auto& fbb) { fbb.String("mode", "bilinear"); }, true},
      {1, [](auto& fbb) { fbb.String("mode", "nearest"); }, false},
      {1, [](auto& fbb) { fbb.Int("mode", 1); }, false},
      {2, [](auto& fbb) { fbb.String("mode", "nearest"); }, true},
  };
  for (const Case& c : kCases) {
    const std::vector<uint8_t> options = Map([&](auto& fbb) {
      c.mode(fbb);
      // Version 2 takes its output size from these two keys. Version 1 does not read them, so its
      // expected shape has height and width 0.
      fbb.Int("output_height", 64);
      fbb.Int("output_width", 48);
    });
    TransformTensorBilinearAttributes attr;
    BHWC shape;
    const absl::Status status = c.version == 1 ? ReadTransformTensorBilinearV1Attributes(
                                                     options.data(), options.size(), &attr, &shape)
                                               : ReadTransformTensorBilinearV2Attributes(
                                                     options.data(), options.size(), &attr, &shape);
    if (!c.ok) {
      EXPECT_THAT(status, StatusIs(absl::StatusCode::kUnimplemented,
                                   "TransformTensor operation supports only bilinear "
                                   "interpolation."));
      continue;
    }
    ASSERT_OK(status);
    EXPECT_EQ(attr.sample_at_pixel_centers, c.version == 2);
    EXPECT_EQ(shape, c.version == 2 ? BHWC(1, 64, 48, 1) : BHWC(1, 0, 0, 1));
  }
}

// Operator names match exactly: a change of case, a trailing space or an empty name leads to the
// fallback parser. It reports the name as its message and has to do so without touching its null
// arguments.
TEST(CustomParsersTest, UnknownCodesAreUnimplemented) {
  for (const std::string code : {"keepifmax2d", "KeepIfMax2D ", ""}) {
    const auto parser = NewCustomOperationParser(code);
    EXPECT_THAT(parser->IsSupported(nullptr, nullptr, nullptr),
                StatusIs(absl::StatusCode::kUnimplemented, code));
    EXPECT_THAT(parser->Parse(nullptr, nullptr, nullptr, nullptr),
                StatusIs(absl::StatusCode::kUnimplemented, code));
  }
}

// The context and node are null, so the version has to be refused before either is read.
TEST(CustomParsersTest, VersionsAboveTwoAreUnsupported) {
  TfLiteRegistration registration = {};
  registration.version = 3;
  for (const char* code : {"RoIToTransformMatrix", "Landmarks2TransformMatrix",
                           "TransformLandmarks", "TransformTensorBilinear"}) {
    EXPECT_THAT(NewCustomOperationParser(code)->IsSupported(nullptr, nullptr, &registration),
                StatusIs(absl::StatusCode::kUnimplemented))
        << code;
  }
}

}  // namespace
}  // namespace gpu
}  // namespace tflite
