#include <string>

#include "gmock/gmock.h"
#include "platforms/tarpon/corvax_service/compiler_service_options.pb.h"

namespace tarpon::corvax_service {
namespace {

std::string Wire(std::initializer_list<int> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(CompilerServiceOptionsTest, WritesOnlyWhatDiffersFromTheDefaults) {
  EXPECT_EQ(CompilerServiceOptions().SerializeAsString(), "");

  CompilerServiceOptions chip;
  chip.set_chip(14);
  EXPECT_EQ(chip.SerializeAsString(), Wire({0x18, 0x0e}));

  CompilerServiceOptions option_11;
  option_11.set_enum_option_11(static_cast<EnumOption11>(2));
  EXPECT_EQ(option_11.SerializeAsString(), Wire({0x58, 0x02}));

  CompilerServiceOptions negative;
  negative.set_enum_option_6(static_cast<EnumOption6>(-1));
  EXPECT_EQ(negative.SerializeAsString(),
            Wire({0x30, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}));

  CompilerServiceOptions list;
  list.add_int32_list_13(1);
  list.add_int32_list_13(300);
  EXPECT_EQ(list.SerializeAsString(), Wire({0x6a, 0x03, 0x01, 0xac, 0x02}));
}

TEST(CompilerServiceOptionsTest, WritesTheFieldsInNumberOrder) {
  CompilerServiceOptions options;
  options.set_plaintext_model_token("TOKEN_7");
  options.set_bool_option_8(true);
  options.set_int64_option_9(19'200'000);
  options.set_model_token("7");
  options.set_enum_option_6(ENUM_OPTION_6_LOOKUP_BY_TOKEN);
  EXPECT_EQ(options.SerializeAsString(),
            Wire({0x0a, 0x01, '7',  0x30, 0x02, 0x40, 0x01, 0x48, 0x80, 0xf0, 0x93,
                  0x09, 0x72, 0x07, 'T',  'O',  'K',  'E',  'N',  '_',  '7'}));
}

TEST(CompilerServiceOptionsTest, ParsesBothListFormsAndKeepsUnknownFields) {
  CompilerServiceOptions unpacked;
  ASSERT_TRUE(unpacked.ParseFromString(Wire({0x68, 0x01, 0x68, 0xac, 0x02})));
  EXPECT_THAT(unpacked.int32_list_13(), testing::ElementsAre(1, 300));

  // Field 4 is kept and written after the known fields.
  const std::string with_field_4 = Wire({0x20, 0x05, 0x72, 0x01, 'x', 0x18, 0x0e});
  CompilerServiceOptions parsed;
  ASSERT_TRUE(parsed.ParseFromString(with_field_4));
  EXPECT_EQ(parsed.chip(), 14);
  EXPECT_EQ(parsed.SerializeAsString(), Wire({0x18, 0x0e, 0x72, 0x01, 'x', 0x20, 0x05}));

  EXPECT_FALSE(
      CompilerServiceOptions().ParseFromString(Wire({0x0a, 0x02, 0xc3, 0x28})));  // Not UTF-8.
}

TEST(CompilerServiceOptionsTest, MergingNeverClearsWhatIsSet) {
  CompilerServiceOptions target;
  target.set_bool_option_8(true);
  target.set_model_token("kept");
  target.add_int32_list_13(1);
  CompilerServiceOptions source;
  source.set_chip(8);
  source.add_int32_list_13(2);
  target.MergeFrom(source);
  EXPECT_TRUE(target.bool_option_8());
  EXPECT_EQ(target.model_token(), "kept");
  EXPECT_EQ(target.chip(), 8);
  EXPECT_THAT(target.int32_list_13(), testing::ElementsAre(1, 2));
  EXPECT_EQ(target.GetTypeName(), "tarpon.corvax_service.CompilerServiceOptions");
}

}  // namespace
}  // namespace tarpon::corvax_service
