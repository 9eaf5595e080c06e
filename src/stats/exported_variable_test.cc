/*
 * Tests the registry of exported variables and the rendering of string values. A small derived
 * class registers itself on construction and unregisters on destruction, so a variable's scope
 * decides how long it can be found. The registry is shared by the whole process, so the tests look
 * up names of their own instead of expecting it to be empty.
 */
#include "stats/exported_variable.h"

#include <memory>
#include <string>

#include "absl/log/globals.h"
#include "absl/strings/str_format.h"
#include "gmock/gmock.h"

namespace {

using ::testing::ElementsAre;

// Registers in its own constructor and destroys in its own destructor, because the base class does
// neither.
class Variable final : public ExportedVariableList {
 public:
  explicit Variable(const char* name, const char* documentation = nullptr)
      : ExportedVariableList(name, std::strlen(name), nullptr, documentation) {
    Register(this);
  }
  ~Variable() override { Destroy(this); }
};

// In "a}{b" the last closing brace comes before the first opening one, so the name stays as it is,
// yet the base name is still cut at the opening brace.
TEST(ExportedVariableTest, NamesEndInTheirLabels) {
  const struct {
    const char* name;
    const char* normalised;
    const char* base_name;
  } kCases[] = {{"rate{unit=s}", "rate{unit=s}", "rate"},
                {"rate{unit=s}_max", "rate_max{unit=s}", "rate_max"},
                {"a}{b", "a}{b", "a}"},
                {"plain", "plain", "plain"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Variable variable(c.name);
    EXPECT_EQ(variable.name(), c.normalised);
    EXPECT_EQ(variable.base_name(), c.base_name);
  }
}

TEST(ExportedVariableTest, HiddenByItsFirstSixLetters) {
  EXPECT_TRUE(Variable("hidden").hidden());
  EXPECT_TRUE(Variable("hiddenx").hidden());
  EXPECT_FALSE(Variable("hidde").hidden());
}

TEST(ExportedVariableTest, KeepsOnlyMarkedDocumentation) {
  EXPECT_STREQ(Variable("documented", EV_DOC("Frames seen")).documentation(), "Frames seen");
  EXPECT_EQ(Variable("empty_doc", "").documentation(), nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Variable("unmarked", "Frames").documentation(), nullptr);
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              testing::HasSubstr("Exported-variable docstrings should be created with the EV_DOC "
                                 "macro.  Ignoring unmarked: \"Frames\""));
}

TEST(ExportedVariableTest, SaysWhereEachVariableIsMadeAtVerboseLevelEight) {
  testing::internal::CaptureStderr();
  { const Variable quiet("quiet"); }
  // The pattern matches the source file that does the logging, by its base name without extension,
  // and not this test.
  absl::SetVLogLevel("exported_variable", 8);
  const Variable loud("loud");
  absl::SetVLogLevel("exported_variable", 0);
  const std::string printed = testing::internal::GetCapturedStderr();
  // The cast gives the base-class pointer, which is the one that Register prints.
  const std::string line = absl::StrFormat(
      "] Creating exported variable list: %p\nStacktrace is: "
      "Stack trace:\n",
      static_cast<const ExportedVariableList*>(&loud));
  EXPECT_THAT(printed, testing::HasSubstr(line));
  // The first and last match coincide, so the message was printed once: for `loud` and not for
  // `quiet`.
  EXPECT_EQ(printed.find("Creating exported"), printed.rfind("Creating exported"));
}

TEST(ExportedVariableTest, SameNamesAreAllKeptAndOutliveTheFirst) {
  auto first = std::make_unique<Variable>("frames{camera=0}");
  const Variable second("frames{camera=0}");
  const Variable other("frames{camera=1}");
  EXPECT_THAT(ExportedVariableList::FindByName("frames{camera=0}"),
              ElementsAre(first.get(), &second));
  EXPECT_EQ(ExportedVariableList::FindByBaseName("frames").size(), 3u);
  // The lookups below compare against the stored keys, so they would read freed memory had Destroy
  // not moved the keys to a surviving variable.
  first.reset();  // The map's key pointed into its name.
  EXPECT_THAT(ExportedVariableList::FindByName("frames{camera=0}"), ElementsAre(&second));
  EXPECT_EQ(ExportedVariableList::FindByBaseName("frames").size(), 2u);
}

TEST(ExportedVariableTest, ReusesTheLatestFreedId) {
  auto a = std::make_unique<Variable>("a");
  const Variable b("b");
  // Read before the reset, since the object is gone afterwards. `b` keeps the next slot busy, so
  // `c` can match only by reusing the freed id.
  const int id = a->id();
  a.reset();
  const Variable c("c");
  EXPECT_EQ(c.id(), id);
}

// The explicit call sets the id to -1; the destructor at the end of the block then calls Destroy
// again and fails its check. This happens in a child process, so the registry here is unaffected.
TEST(ExportedVariableDeathTest, DestroyingTwiceIsFatal) {
  EXPECT_DEATH(
      {
        Variable variable("twice");
        ExportedVariableList::Destroy(&variable);
      },
      "Destroy\\(\\) called twice, maybe an ODR problem.");
}

TEST(ExportedVariableTest, ForEachVisitsTheRegistered) {
  const Variable a("visited_a");
  int seen = 0;
  // Counts only its own variable, as others in the process may be registered too.
  ExportedVariableList::ForEach([&](ExportedVariableList* v) { seen += v == &a; });
  EXPECT_EQ(seen, 1);
}

std::string Written(const char* value) {
  util::ByteBufferWriter writer(4, 16);
  WriteExportedStringValue(value, &writer);
  return writer.ToString();
}

// Quotes alone don't cause quoting, as the second case shows. In the fourth, the run of quote,
// line break and quote shrinks to a single blank.
TEST(ExportedStringValueTest, QuotesWhiteSpaceAndDropsQuotesAndLineBreaks) {
  EXPECT_EQ(Written(nullptr), "(null)");
  EXPECT_EQ(Written("a\"b\""), "ab");
  EXPECT_EQ(Written("two\nlines"), "\"two lines\"");
  EXPECT_EQ(Written("x\"\n\"y z"), "\"x y z\"");
  EXPECT_EQ(Written("."), ".");
}

TEST(ExportedStringTest, ExportsTheDataDirectory) {
  // Declared before the variable, and so destroyed after it, because the variable keeps only a
  // pointer to the string.
  const std::string directory = "/data/camera";
  const ExportedString datadir("datadir", &directory);
  ASSERT_THAT(ExportedVariableList::FindByName("datadir"), ElementsAre(&datadir));
  util::ByteBufferWriter writer;
  datadir.Write(&writer);
  EXPECT_EQ(writer.ToString(), "/data/camera");
}

}  // namespace
