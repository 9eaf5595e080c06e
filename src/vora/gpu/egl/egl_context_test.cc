/*
 * Runs contexts against the EGL display that the machine provides, and checks the error names as
 * well. The cases cover a working context and one that shares with it, options that lead to
 * warnings, and a missing display. Log captures are created before the contexts because the
 * constructor is what logs.
 */
#include "vora/gpu/egl/egl_context.h"

#include "gmock/gmock.h"
#include "stand_ins/android/log_capture.h"
#include "vora/gpu/egl/egl_display.h"
#include "vora/gpu/egl/egl_errors.h"

namespace vora {
namespace {

using ::stand_in::control::LogCapture;

TEST(EglContextTest, MakesAComputeContextOnTheDisplayFound) {
  const EGLDisplay display = InitializeDefaultEglDisplay();
  ASSERT_NE(display, EGL_NO_DISPLAY);
  EglContext context(display, EglContextOptions());
  ASSERT_TRUE(context.is_valid());
  EXPECT_TRUE(context.MakeCurrent());
  // The client version is the major version, 3 by default; a failed query would give nullopt and
  // compare unequal.
  EXPECT_EQ(context.QueryContext(EGL_CONTEXT_CLIENT_VERSION), 3);

  EglContext shared(display, {.make_current = true, .share_context = &context});
  EXPECT_TRUE(shared.is_valid());
  EXPECT_EQ(eglGetCurrentContext() != EGL_NO_CONTEXT, true);
}

TEST(EglContextTest, WarnsOfWhatCannotBeHad) {
  const LogCapture log;
  // This expects a display without the priority extension. The request is then left out of the
  // attributes, so creation still succeeds.
  EglContext context(InitializeDefaultEglDisplay(), {.priority = 0x3101});
  EXPECT_TRUE(context.is_valid());
  EXPECT_TRUE(log.Contains("EGL_IMG_context_priority isn't supported, ignoring."));

  EglContext mismatched(InitializeDefaultEglDisplay(), {.debug = true, .no_error = true});
  // Only the warning is checked, not whether creation succeeded.
  EXPECT_TRUE(log.Contains("has both 'debug' and 'no_error' set to true"));
}

TEST(EglContextTest, AContextWithoutDisplayStaysInvalid) {
  const LogCapture log;
  EglContext context(EGL_NO_DISPLAY, EglContextOptions());
  EXPECT_FALSE(context.is_valid());
  EXPECT_FALSE(context.MakeCurrent());
  // The three calls on the invalid context each log their own message, which the checks below look
  // for.
  EXPECT_EQ(context.QueryContext(EGL_CONTEXT_CLIENT_VERSION), std::nullopt);
  EXPECT_TRUE(log.Contains("Invalid EGL display used for EGL context creation."));
  EXPECT_TRUE(log.Contains("Tried to call MakeCurrent() on an invalid context"));
  EXPECT_TRUE(log.Contains("This EglContext does not have a valid EGLDisplay."));
}

TEST(EglErrorsTest, NamesCodes) {
  EXPECT_EQ(EglErrorName(EGL_SUCCESS), "EGL_SUCCESS");
  EXPECT_EQ(EglErrorName(0x3009), "EGL_BAD_MATCH");
  EXPECT_EQ(EglErrorName(0x322E), "EGL_BAD_OUTPUT_PORT_EXT");
  // The code is absent from the table, so it is printed in decimal and hexadecimal.
  EXPECT_EQ(EglErrorName(0x4000), "Unknown EGL error: 16384 (0x4000)");
}

}  // namespace
}  // namespace vora
