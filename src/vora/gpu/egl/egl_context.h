// An EGL context without a surface, for compute on the GPU.
#pragma once

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <optional>
#include <vector>

namespace vora {

class EglContext;

struct EglContextOptions {
  EGLenum api = EGL_OPENGL_ES_API;
  bool make_current = false;  // At the end of construction.
  bool debug = false;
  bool no_error = false;
  bool no_config = true;  // Without a framebuffer configuration; config_attributes are unused.
  std::vector<EGLint> config_attributes = {EGL_RED_SIZE,
                                           8,
                                           EGL_GREEN_SIZE,
                                           8,
                                           EGL_BLUE_SIZE,
                                           8,
                                           EGL_SURFACE_TYPE,
                                           EGL_PBUFFER_BIT,
                                           EGL_RENDERABLE_TYPE,
                                           EGL_OPENGL_ES3_BIT,
                                           EGL_NONE};
  int32_t major_version = 3;
  int32_t minor_version = 2;
  int32_t priority = -1;  // An EGL_IMG_context_priority level; -1 asks for none.
  const EglContext* share_context = nullptr;
};

// Owns its context, not its display. A context that could not be created is kept all the same,
// and every MakeCurrent then fails; the reason is in the log. Use it on one thread at a time.
class EglContext {
 public:
  EglContext(EGLDisplay display, const EglContextOptions& options);
  ~EglContext();
  EglContext(const EglContext&) = delete;
  EglContext& operator=(const EglContext&) = delete;

  bool is_valid() const { return context_ != EGL_NO_CONTEXT; }

  // Binds the context, without surfaces, to the calling thread.
  bool MakeCurrent();
  std::optional<EGLint> QueryContext(EGLint attribute) const;

 private:
  EGLDisplay display_;
  EGLContext context_ = EGL_NO_CONTEXT;
};

}  // namespace vora
