#include "base/module_initializer.h"

#include <new>
#include <string>
#include <vector>

#include "base/image_info.h"
#include "base/testing/fresh_process.h"
#include "gmock/gmock.h"

namespace {

using ::testing::HasSubstr;

std::vector<std::string> order;

// Declared in an order that differs from the one they must run in: "late" needs "middle", which
// needs "early".
VORA_REGISTER_MODULE_INITIALIZER(late, order.push_back("late"));
VORA_REGISTER_MODULE_INITIALIZER_SEQUENCE(middle, late);
VORA_REGISTER_MODULE_INITIALIZER(middle, order.push_back("middle"));
VORA_REGISTER_MODULE_INITIALIZER(early, order.push_back("early"));
VORA_REGISTER_MODULE_INITIALIZER_SEQUENCE(early, middle);

TEST(ModuleInitializerTest, LoadingRunsNothingAndStartUpRunsEachOnceInDependencyOrder) {
  test::InFreshProcess([&] {
    EXPECT_TRUE(order.empty());
    EXPECT_FALSE(base::internal::StartupFinished());
    base::internal::RunModuleInitializers();
    EXPECT_THAT(order, testing::ElementsAre("early", "middle", "late"));
    EXPECT_TRUE(VORA_MODULE_INITIALIZER(late).done());
    EXPECT_TRUE(base::internal::StartupFinished());
    base::WarnIfInitNotFinished("File");  // Silent now.
    ASSERT_NE(base::image_info.load(), nullptr);
    EXPECT_EQ(*base::image_info.load(), nullptr);
  });
}

TEST(ModuleInitializerDeathTest, ACycleIsFatal) {
  const auto run = [] {
    static ModuleInitializer a("module", "cycle_a", [] {});
    static ModuleInitializer b("module", "cycle_b", [] {});
    static ModuleInitializerDependency ab("module", "cycle_a", &a, "cycle_b", &b);
    static ModuleInitializerDependency ba("module", "cycle_b", &b, "cycle_a", &a);
    base::internal::RunModuleInitializers();
  };
  EXPECT_DEATH(run(), "Cycle in module initializer dependencies: cycle_a -> cycle_b -> cycle_a");
}

TEST(ModuleInitializerDeathTest, ADependencyThatNeverRegisteredIsFatal) {
  const auto run = [] {
    static ModuleInitializer a("module", "needs_ghost", [] {});
    static ModuleInitializerDependency dependency("module", "needs_ghost", &a, "ghost", nullptr);
    base::internal::RunModuleInitializers();
  };
  EXPECT_DEATH(run(), "Initializer 'ghost' is needed by 'needs_ghost' but was never registered");
}

TEST(ModuleInitializerDeathTest, ANameRegistersOnce) {
  EXPECT_DEATH(
      {
        static ModuleInitializer first("module", "twice", [] {});
        static ModuleInitializer second("module", "twice", [] {});
      },
      "There is more than one initializer with name 'twice'");
  EXPECT_DEATH(
      {
        alignas(ModuleInitializer) static char storage[sizeof(ModuleInitializer)];
        new (storage) ModuleInitializer("module", "again", [] {});
        new (storage) ModuleInitializer("module", "again", [] {});
      },
      ": Multiple occurrences of initializer 'again'");
}

TEST(ModuleInitializerTest, ARepeatedDependencyIsOnlyLogged) {
  static ModuleInitializer mem("module", "mem_like", [] {});
  static ModuleInitializer file("module", "file_like", [] {});
  testing::internal::CaptureStderr();
  ModuleInitializerDependency once("module", "mem_like", &mem, "file_like", &file);
  ModuleInitializerDependency twice("module", "mem_like", &mem, "file_like", &file);
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("Repeated dependency declaration to run 'file_like' before 'mem_like'"));
}

TEST(InitCheckDeathTest, UseBeforeStartUpIsFatalByDefault) {
  EXPECT_DEATH(base::WarnIfInitNotFinished("File"),
               "File: InitOrvane\\(\\) has not finished yet.  Initializers running: \\{  \\}");
}

TEST(InitCheckTest, SilentWhenBothLevelsAreZero) {
  base::internal::SetInitCheckLevels(0, 0);
  testing::internal::CaptureStderr();
  base::WarnIfInitNotFinished("File");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

std::string grandfathered_output;

// Grandfathered initialisers warn once, at their own level, which for some is silence.
TEST(InitCheckTest, GrandfatheredInitializersWarnOnceAtTheirOwnLevel) {
  test::InFreshProcess([&] {
    static ModuleInitializer noisy("module", "legacy_file_cache", [] {
      testing::internal::CaptureStderr();
      base::WarnIfInitNotFinished("File");
      base::WarnIfInitNotFinished("File");
      grandfathered_output = testing::internal::GetCapturedStderr();
    });
    static ModuleInitializer quiet("module", "legacy_metrics", [] {
      testing::internal::CaptureStderr();
      base::WarnIfInitNotFinished("File");
      grandfathered_output += testing::internal::GetCapturedStderr();
    });
    base::internal::RunModuleInitializers();
    EXPECT_THAT(grandfathered_output,
                testing::ContainsRegex("\nE[^\n]*File: InitOrvane\\(\\) has not finished yet.  "
                                       "Initializers running: \\{ legacy_file_cache \\}   "
                                       "grandfathered: legacy_file_cache  Stack trace:\n"));
    const auto count = [](const std::string& text, const std::string& piece) {
      int n = 0;
      for (size_t at = text.find(piece); at != text.npos; at = text.find(piece, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(count(grandfathered_output, "has not finished yet"), 1);
  });
}

TEST(SymbolizationLinkTest, NamesTheCallsAndTheModulesThatHoldThem) {
  void* const pcs[] = {reinterpret_cast<void*>(0x1000), reinterpret_cast<void*>(0x2000)};
  std::string link;
  base::WriteSymbolizationLink(pcs, 2, AppendToStringWriter, &link);
  EXPECT_EQ(link, "https://symbolizer.invalid/r/?trace=1000,1fff&map=");

  const ImageModule holder{0, "libcamera.so", 0x1f00, 0x200, 0x40};
  const ImageModule other{0, "libother.so", 0x9000, 0x100, 0};
  const ImageModule* const modules[] = {&other, &holder, nullptr};
  base::image_info = modules;
  link.clear();
  base::WriteSymbolizationLink(pcs, 2, AppendToStringWriter, &link);
  EXPECT_THAT(link, testing::EndsWith("&map=libcamera.so:1f00-2100@40"));
}

}  // namespace
