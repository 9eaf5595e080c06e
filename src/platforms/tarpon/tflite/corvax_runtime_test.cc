#include <cstdarg>
#include <cstdio>
#include <string>

#include "gmock/gmock.h"
#include "platforms/tarpon/api2_stable/corvax_device_allocator_late_binding.h"
#include "platforms/tarpon/tflite/tarpon_delegate_utils.h"
#include "tests/support/process.h"
#include "util/status.h"

namespace platforms::tarpon {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The probe's report on a runtime that binds the runtime `variant` of this build. A process binds
// only once.
test::CommandResult Probe(const std::string& variant, const std::string& argument = "") {
  return test::RunCommand("LD_LIBRARY_PATH=" RUNTIMES "/" + variant +
                          ":$LD_LIBRARY_PATH " PROBE " " + argument);
}

int Count(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(CorvaxRuntimeTest, BindsARuntimeOfSuitableVersionsWhateverElseItLacks) {
  const test::CommandResult result = Probe("good");
  ASSERT_EQ(result.exit_code, 0) << result.output;
  EXPECT_THAT(result.output,
              HasSubstr("bind: OK \nbind again: OK \nversions: OK \nbuffers bound: 0\n"));
}

TEST(CorvaxRuntimeTest, DefaultOptionsFollowTheRuntimesDevice) {
  EXPECT_THAT(
      Probe("good").output,
      HasSubstr(
          "default options: family 3, chip 14, option 8 1, param 7, paths \"/dev/null\" \"\"\n"));
}

TEST(CorvaxRuntimeTest, ConvertsEveryResultAndReleasesIt) {
  const test::CommandResult result = Probe("good");
  EXPECT_THAT(result.output,
              HasSubstr("convert ok: OK \nconvert null: NOT_FOUND \nconvert foreign: UNKNOWN odd\n"
                        "freed: 3\n"));
  // The supported memory options are owned one by one, and the array is released.
  EXPECT_THAT(result.output, HasSubstr("supported: 2, live: 2\nlive afterwards: 0\n"));
}

TEST(CorvaxRuntimeTest, RefusesUnsuitableVersions) {
  const struct {
    const char* variant;
    const char* refusal;
  } kCases[] = {
      {"new_api", "API2 major versions do not match. (actual) 3 <> (required) 2"},
      {"old_api", "API2 minor version too old. (actual) -1 <> (required) 0"},
      {"new_allocator", "Allocator major versions do not match. (actual) 2 <> (required) 1"},
      {"old_allocator", "Allocator minor version too old. (actual) 1 <> (required) 2"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.variant);
    EXPECT_THAT(Probe(c.variant).output,
                HasSubstr(std::string("versions: FAILED_PRECONDITION ") + c.refusal + "\n"));
  }
}

TEST(CorvaxRuntimeTest, KeepsAFailedBindingAndLogsItOnce) {
  const test::CommandResult result = Probe("without_allocator_version");
  EXPECT_THAT(result.output, HasSubstr("bind: INTERNAL Cannot get version information\n"
                                       "bind again: INTERNAL Cannot get version information\n"));
  EXPECT_EQ(Count(result.output, "] INTERNAL: Cannot get version information"), 1) << result.output;
}

TEST(CorvaxRuntimeTest, ToleratesFailuresOnlyOfADeviceInError) {
  const test::CommandResult result = Probe("good", "device-error");
  EXPECT_THAT(result.output,
              HasSubstr("Expected error when virtual device is in error state: INTERNAL: lost"));
  EXPECT_THAT(result.output, HasSubstr("survived the device in error"));
  EXPECT_THAT(result.output, HasSubstr("Unexpected error: INTERNAL: lost"));
  EXPECT_THAT(result.output, Not(HasSubstr("survived the healthy device")));
  EXPECT_NE(result.exit_code, 0);
}

std::string reported;

void Report(TfLiteContext*, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  char text[256];
  std::vsnprintf(text, sizeof(text), format, arguments);
  va_end(arguments);
  reported = text;
}

TEST(CorvaxRuntimeTest, ReportsFailuresToTensorFlowLiteLiterally) {
  TfLiteContext context{};
  context.ReportError = Report;
  EXPECT_EQ(tflite::ToTfLiteStatus(absl::OkStatus(), &context), kTfLiteOk);
  EXPECT_EQ(reported, "");
  EXPECT_EQ(tflite::ToTfLiteStatus(util::InternalError("100%d done"), &context), kTfLiteError);
  EXPECT_THAT(reported, HasSubstr("INTERNAL: 100%d done"));
  // OK needs no runtime at all.
  tflite::CheckVirtualDeviceError(api2_stable::VirtualDevice(nullptr, false), absl::OkStatus());
}

}  // namespace
}  // namespace platforms::tarpon
