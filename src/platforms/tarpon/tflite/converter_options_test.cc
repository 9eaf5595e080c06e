#include <string>

#include "gmock/gmock.h"
#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/io/zero_copy_stream_impl_lite.h"
#include "platforms/tarpon/tflite/converter_options.pb.h"

namespace platforms::tarpon::tflite {
namespace {

std::string Wire(std::initializer_list<int> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(ConverterOptionsTest, HasTheWireFormOfTheCompileService) {
  EXPECT_EQ(ConverterOptions().SerializeAsString(), "");
  ConverterOptions small;
  small.set_hardware_level(HARDWARE_LEVEL_3);
  small.set_memory_size_bytes(393216);
  EXPECT_EQ(small.SerializeAsString(), Wire({0x30, 0x03, 0x40, 0x80, 0x80, 0x18}));
  ConverterOptions large;
  large.set_allow_multiple_subgraphs(true);
  large.set_hardware_level(HARDWARE_LEVEL_7);
  large.set_memory_size_bytes(1048576);
  EXPECT_EQ(large.SerializeAsString(), Wire({0x10, 0x01, 0x30, 0x07, 0x40, 0x80, 0x80, 0x40}));

  ConverterOptions open_level;
  ASSERT_TRUE(open_level.ParseFromString(Wire({0x30, 0x2a})));
  EXPECT_EQ(open_level.hardware_level(), 42);
}

TEST(ConverterOptionsTest, CountsReasonsByValue) {
  OpStats stats;
  (*stats.mutable_conversion_counts())[3] = 1;
  (*stats.mutable_conversion_counts())[1] = 2;
  std::string wire;
  google::protobuf::io::StringOutputStream stream(&wire);
  google::protobuf::io::CodedOutputStream coded(&stream);
  coded.SetSerializationDeterministic(true);
  stats.SerializeToCodedStream(&coded);
  coded.Trim();
  EXPECT_EQ(wire, Wire({0x0a, 0x04, 0x08, 0x01, 0x10, 0x02, 0x0a, 0x04, 0x08, 0x03, 0x10, 0x01}));

  OpStats negative;
  (*negative.mutable_conversion_counts())[-1] = 1;
  // A tag and a length, then an entry of 13 bytes, whose key takes ten.
  EXPECT_EQ(negative.ByteSizeLong(), 15u);
}

TEST(ConverterOptionsTest, NamesTheReasons) {
  EXPECT_EQ(ConversionReason_Name(OPERANDS_TOO_BIG), "OPERANDS_TOO_BIG");
  EXPECT_EQ(ConversionReason_Name(13), "");
  EXPECT_EQ(ConversionReason_Name(AVERAGE_POOL_UNSUPPORTED_KERNEL_AND_STRIDE),
            "AVERAGE_POOL_UNSUPPORTED_KERNEL_AND_STRIDE");
}

}  // namespace
}  // namespace platforms::tarpon::tflite
