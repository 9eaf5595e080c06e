#include "platforms/tarpon/tflite/custom_op_data.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "flatbuffers/flexbuffers.h"
#include "gmock/gmock.h"
#include "platforms/tarpon/tflite/custom_op_2.h"
#include "platforms/tarpon/tflite/custom_op_2_generated.h"
#include "stand_ins/android/log_capture.h"
#include "stand_ins/tarpon/package_writer.h"
#include "tests/support/status_matchers.h"

namespace platforms::tarpon::tflite {
namespace {

using ::stand_in::control::LogCapture;
using ::stand_in::tarpon::Bytes;
using ::testing::HasSubstr;

Bytes Options(const std::function<void(flexbuffers::Builder&)>& fill) {
  flexbuffers::Builder builder;
  builder.Map([&] { fill(builder); });
  builder.Finish();
  return builder.GetBuffer();
}

std::string View(const ChipExecutable& executable) {
  return std::string(reinterpret_cast<const char*>(executable.data), executable.size);
}

TEST(CustomOpDataTest, ReadsTheExecutablesWithTheirChips) {
  const Bytes only_first =
      Options([](flexbuffers::Builder& b) { b.String("4", std::string(1000, 'a')); });
  auto data = CustomOpData::Deserialize(only_first.data(), only_first.size());
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(data->executables.size(), 1u);
  EXPECT_EQ(data->executables[0].size, 1000u);
  EXPECT_EQ(data->executables[0].chip, kAnyChip);
  EXPECT_EQ(data->execution_preference, -1);
  // A view into the options, not a copy.
  EXPECT_GE(data->executables[0].data, only_first.data());
  EXPECT_LE(data->executables[0].data + 1000, only_first.data() + only_first.size());

  const Bytes chips_given = Options([](flexbuffers::Builder& b) {
    b.String("4", "e0");
    b.Vector("6", [&] {
      b.Int(14);
      b.Int(11);
    });
    b.Vector("7", [&] { b.String("e1"); });
    b.Int("5", 2);
    b.Int("3", 1);
  });
  const LogCapture log;
  data = CustomOpData::Deserialize(chips_given.data(), chips_given.size());
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(data->executables.size(), 2u);
  EXPECT_EQ(View(data->executables[0]), "e0");
  EXPECT_EQ(data->executables[0].chip, 14);
  EXPECT_EQ(View(data->executables[1]), "e1");
  EXPECT_EQ(data->executables[1].chip, 11);
  EXPECT_EQ(data->execution_preference, 2);
  EXPECT_TRUE(log.Contains("Deprecated parameter caching executable field is set, ignoring it."));

  const Bytes one_chip = Options([](flexbuffers::Builder& b) {
    b.String("4", "e0");
    b.Vector("6", [&] { b.Int(14); });
  });
  data = CustomOpData::Deserialize(one_chip.data(), one_chip.size());
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(data->executables.size(), 1u);
  EXPECT_EQ(data->executables[0].chip, 14);

  // Not a map: one empty executable, for any chip.
  flexbuffers::Builder number;
  number.Int(5);
  number.Finish();
  data = CustomOpData::Deserialize(number.GetBuffer().data(), number.GetBuffer().size());
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(data->executables.size(), 1u);
  EXPECT_EQ(data->executables[0].size, 0u);
  EXPECT_EQ(data->executables[0].chip, kAnyChip);
}

TEST(CustomOpDataTest, RefusesOptionsThatCannotBeRead) {
  const Bytes extra_chip = Options([](flexbuffers::Builder& b) {
    b.String("4", "e0");
    b.Vector("6", [&] { b.Int(14); });
    b.Vector("7", [&] { b.String("e1"); });
  });
  const Bytes string_chip = Options([](flexbuffers::Builder& b) {
    b.String("4", "e0");
    b.Vector("6", [&] {
      b.Int(14);
      b.String("11");
    });
    b.Vector("7", [&] { b.String("e1"); });
  });
  const Bytes typed_chips = Options([](flexbuffers::Builder& b) {
    b.String("4", "e0");
    b.TypedVector("6", [&] { b.Int(14); });
  });
  Bytes truncated = string_chip;
  truncated.resize(truncated.size() / 2);
  const struct {
    const char* name;
    const uint8_t* data;
    size_t size;
    const char* message;
  } kCases[] = {
      {"null", nullptr, 10, " buffer was null, length was 10 bytes"},
      {"empty", extra_chip.data(), 0, " buffer was non-null, length was 0 bytes"},
      {"extra chip", extra_chip.data(), extra_chip.size(),
       " number of config names: 1, number of remaining executables: 1"},
      {"string chip", string_chip.data(), string_chip.size(),
       " the 1-th chip version is not an integer."},
      {"typed chips", typed_chips.data(), typed_chips.size(), " chip names vector is empty"},
      {"truncated", truncated.data(), truncated.size(), " bytes are no valid FlexBuffer"},
      {"two bytes", extra_chip.data(), 2, " bytes are no valid FlexBuffer"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const LogCapture log;
    EXPECT_EQ(CustomOpData::Deserialize(c.data, c.size), nullptr);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_THAT(log.Lines()[0].text,
                testing::AllOf(HasSubstr("Failed to deserialize into CustomOpData object; "),
                               HasSubstr(c.message)));
  }
}

Bytes SecondForm(
    const std::vector<std::pair<std::optional<int>, std::optional<std::string>>>& entries) {
  CustomOp2DataT data;
  for (const auto& [chip, executable] : entries) {
    auto entry = std::make_unique<CustomOp2ExecutableT>();
    if (chip) entry->chip = *chip;
    if (executable) entry->executable.assign(executable->begin(), executable->end());
    data.executables.push_back(std::move(entry));
  }
  return stand_in::tarpon::Pack(data, "ANY!");
}

TEST(CustomOp2Test, ReadsTheExecutablesWithTheirChips) {
  const Bytes data =
      SecondForm({{14, "first"}, {16, "second"}, {std::nullopt, "third"}, {11, std::nullopt}});
  ASSERT_OK_AND_ASSIGN(auto executables, ReadCustomOp2Executables(data.data(), data.size()));
  ASSERT_EQ(executables->size(), 4u);
  EXPECT_EQ(View((*executables)[0]), "first");
  EXPECT_EQ((*executables)[0].chip, 14);
  EXPECT_EQ(View((*executables)[1]), "second");
  EXPECT_EQ((*executables)[1].chip, 16);
  EXPECT_EQ((*executables)[2].chip, 0);
  EXPECT_EQ((*executables)[3].data, nullptr);
  EXPECT_EQ((*executables)[3].size, 0u);
  EXPECT_GE((*executables)[0].data, data.data());
  EXPECT_LT((*executables)[0].data, data.data() + data.size());
}

TEST(CustomOp2Test, RefusesDataWithoutExecutables) {
  const Bytes none = SecondForm({});
  const Bytes valid = SecondForm({{14, "first"}});
  Bytes outside = valid;
  outside[0] = 0xf0;  // The root lies beyond the end.
  const struct {
    const char* name;
    const uint8_t* data;
    size_t size;
    const char* message;
  } kCases[] = {
      {"null", nullptr, 4,
       "Failed to deserialize into CustomOpData object. Buffer: (nil), length: 4"},
      {"empty", valid.data(), 0, "Failed to deserialize into CustomOpData object. Buffer: "},
      {"no executables", none.data(), none.size(), "Custom op doesn't contain any executables."},
      {"truncated", valid.data(), valid.size() - 4, "Custom op data is malformed"},
      {"root outside", outside.data(), outside.size(), "Custom op data is malformed"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const LogCapture log;
    EXPECT_THAT(ReadCustomOp2Executables(c.data, c.size),
                StatusIs(absl::StatusCode::kInvalidArgument, HasSubstr(c.message)));
    EXPECT_EQ(log.Count(c.message), 1);
  }
}

// Under the address sanitizer this shows that damaged data is never read outside its bytes.
TEST(CustomOpDataFormsTest, SurviveEveryTruncationAndMutation) {
  const Bytes first = Options([](flexbuffers::Builder& b) {
    b.String("4", "e0");
    b.Vector("6", [&] {
      b.Int(14);
      b.Int(11);
    });
    b.Vector("7", [&] { b.String("e1"); });
    b.Int("5", 2);
  });
  const Bytes second = SecondForm({{14, "first"}, {16, "second"}});
  const LogCapture quiet;
  for (const Bytes* data : {&first, &second}) {
    for (size_t size = 0; size <= data->size(); ++size) {
      for (size_t at = 0; at <= size; ++at) {
        Bytes damaged(data->begin(), data->begin() + size);
        if (at < size) damaged[at] ^= 0xa5;
        const std::unique_ptr<CustomOpData> read =
            CustomOpData::Deserialize(damaged.data(), damaged.size());
        if (read != nullptr) {
          for (const ChipExecutable& e : read->executables) View(e);
        }
        const auto executables = ReadCustomOp2Executables(damaged.data(), damaged.size());
        if (executables.ok()) {
          for (const ChipExecutable& e : **executables) {
            if (e.data != nullptr) View(e);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace platforms::tarpon::tflite
