/*
 * Creates an EGL context for use without surfaces, and destroys it with its owner. The constructor
 * reads the display's extensions, binds the API, picks a configuration if one is wanted, creates
 * the context and then compares the priority granted with the one requested. Failures are logged
 * rather than thrown, and an early return leaves the context handle at EGL_NO_CONTEXT, which the
 * other methods and the destructor must cope with. Error names are read straight after the failing
 * call, since a later EGL call would replace the error.
 */
#include "vora/gpu/egl/egl_context.h"

#include <algorithm>

#include "absl/log/log.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_split.h"
#include "vora/gpu/egl/egl_errors.h"

namespace vora {
namespace {

constexpr char kPriorityExtension[] = "EGL_IMG_context_priority";

std::vector<std::string> DisplayExtensions(EGLDisplay display) {
  const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
  if (extensions == nullptr) {
    LOG(ERROR) << "Unable to query EGL_EXTENSIONS: " << LastEglErrorName();
    return {};
  }
  // Splitting into whole names lets the lookup match exactly, so an extension whose name merely
  // contains another is not mistaken for it.
  return absl::StrSplit(extensions, ' ');
}

// Builds the name and value pairs that eglCreateContext reads up to EGL_NONE. The priority pair
// goes in only when the extension is listed, because an unknown attribute would make creation
// fail. An empty extension list therefore drops the priority but still yields a context.
std::vector<EGLint> ContextAttributes(const EglContextOptions& options,
                                      const std::vector<std::string>& extensions) {
  std::vector<EGLint> attributes = {EGL_CONTEXT_MAJOR_VERSION, options.major_version,
                                    EGL_CONTEXT_MINOR_VERSION, options.minor_version};
  if (options.debug) attributes.insert(attributes.end(), {EGL_CONTEXT_FLAGS_KHR, 1});
  if (options.no_error) attributes.insert(attributes.end(), {EGL_CONTEXT_OPENGL_NO_ERROR_KHR, 1});
  if (options.priority != -1) {
    if (std::find(extensions.begin(), extensions.end(), kPriorityExtension) != extensions.end()) {
      attributes.insert(attributes.end(), {EGL_CONTEXT_PRIORITY_LEVEL_IMG, options.priority});
    } else {
      LOG(WARNING) << "EGL_IMG_context_priority isn't supported, ignoring.";
    }
  }
  attributes.push_back(EGL_NONE);
  return attributes;
}

}  // namespace

EglContext::EglContext(EGLDisplay display, const EglContextOptions& options) : display_(display) {
  if (display == EGL_NO_DISPLAY) {
    LOG(ERROR) << "Invalid EGL display used for EGL context creation.";
    return;
  }
  // This only warns; creation is still attempted, and its result decides whether the context is
  // valid.
  if (options.debug && options.no_error) {
    LOG(WARNING) << "EglContextOptions passed to EglContext constructor has both 'debug' and "
                    "'no_error' set to true. According to spec, this will cause context creation "
                    "to fail with EGL_BAD_MATCH.";
  }
  const std::vector<std::string> extensions = DisplayExtensions(display);
  // eglCreateContext makes a context for the API bound to the calling thread, so the binding has
  // to come first.
  eglBindAPI(options.api);

  EGLConfig config = EGL_NO_CONFIG_KHR;
  if (!options.no_config) {
    EGLint found = 0;
    // eglChooseConfig can succeed with no match, hence the separate test of the count.
    if (eglChooseConfig(display, options.config_attributes.data(), &config, 1, &found) !=
            EGL_TRUE ||
        found == 0) {
      LOG(ERROR) << "Unable to find compatible framebuffer configuration.";
      return;
    }
  }
  // A share context that itself failed to be created contributes EGL_NO_CONTEXT, so the new one is
  // made without sharing.
  const EGLContext share =
      options.share_context != nullptr ? options.share_context->context_ : EGL_NO_CONTEXT;
  context_ =
      eglCreateContext(display, config, share, ContextAttributes(options, extensions).data());
  if (context_ == EGL_NO_CONTEXT) {
    LOG(ERROR) << "Unable to create EGL context: " << LastEglErrorName();
    return;
  }

  // The requested priority is a hint that the driver may override, so it is read back. A mismatch
  // or a failed read is only logged and the context stays valid.
  if (options.priority != -1) {
    const std::optional<EGLint> priority = QueryContext(EGL_CONTEXT_PRIORITY_LEVEL_IMG);
    if (!priority.has_value()) {
      LOG(WARNING) << "EGL context created, but its priority cannot be read (requested: "
                   << absl::StrFormat("%#x", options.priority) << ")";
    } else if (*priority == options.priority) {
      VLOG(1) << "EGL context created with priority: " << absl::StrFormat("%#x", *priority);
    } else {
      LOG(WARNING) << "EGL context created with unexpected priority: "
                   << absl::StrFormat("%#x", *priority)
                   << " (requested: " << absl::StrFormat("%#x", options.priority) << ")";
    }
  }
  if (options.make_current) MakeCurrent();
}

EglContext::~EglContext() {
  if (context_ == EGL_NO_CONTEXT) return;
  // EGL puts off destroying a context while it is current, so it is released first. This covers
  // only the destroying thread, and also resets that thread's bound API.
  if (eglGetCurrentContext() == context_) eglReleaseThread();
  if (display_ != EGL_NO_DISPLAY) eglDestroyContext(display_, context_);
}

bool EglContext::MakeCurrent() {
  if (context_ == EGL_NO_CONTEXT) {
    LOG(ERROR) << "Tried to call MakeCurrent() on an invalid context";
    return false;
  }
  // Binding without surfaces needs EGL support for surfaceless contexts; where that is lacking the
  // result is false and nothing is logged here.
  return eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) == EGL_TRUE;
}

// Only the display is checked up front. With a valid display but no context, eglQueryContext
// itself fails, which is logged and gives nullopt, so a value of 0 stays distinct from failure.
std::optional<EGLint> EglContext::QueryContext(EGLint attribute) const {
  if (display_ == EGL_NO_DISPLAY) {
    LOG(ERROR) << "This EglContext does not have a valid EGLDisplay.";
    return std::nullopt;
  }
  EGLint value = 0;
  if (eglQueryContext(display_, context_, attribute, &value) != EGL_TRUE) {
    LOG(ERROR) << "eglQueryContext failed: " << LastEglErrorName();
    return std::nullopt;
  }
  return value;
}

}  // namespace vora
