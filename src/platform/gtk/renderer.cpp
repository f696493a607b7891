#include "renderer.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace platform::gtk {
namespace {

// The engine's own switch: with it, the web process paints into shared memory that the UI
// process draws, instead of rendering with GL and handing over DMA-BUF buffers.
constexpr const char* kDisableDmabufVariable = "WEBKIT_DISABLE_DMABUF_RENDERER";

bool has_render_node() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

// The GL renderer Mesa puts behind the render node, as the engine's web process would get it: a
// surfaceless EGL display and a context without a surface, just long enough to ask.
std::optional<std::string> render_node_gl_renderer() {
  EGLDisplay display =
      eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY || eglInitialize(display, nullptr, nullptr) == EGL_FALSE) {
    return std::nullopt;
  }
  std::optional<std::string> renderer;
  const std::array<EGLint, 3> attributes{EGL_CONTEXT_MAJOR_VERSION, 2, EGL_NONE};
  EGLContext context =
      eglBindAPI(EGL_OPENGL_ES_API) == EGL_TRUE
          ? eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes.data())
          : EGL_NO_CONTEXT;
  if (context != EGL_NO_CONTEXT) {
    if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) == EGL_TRUE) {
      // Through EGL, so the client links no GL library of its own for one call.
      using GetString = const GLubyte* (*)(GLenum);
      auto get_string = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"));
      if (const GLubyte* text = get_string ? get_string(GL_RENDERER) : nullptr) {
        renderer = reinterpret_cast<const char*>(text);
      }
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    eglDestroyContext(display, context);
  }
  eglTerminate(display);
  return renderer;
}

Renderer renderer_for_machine() {
  // No render node: nothing to ask, and no GL library to load for the question.
  if (!has_render_node()) return Renderer::software;
  const auto renderer = render_node_gl_renderer();
  return renderer_for_gl(true,
                         renderer ? std::optional<std::string_view>(*renderer) : std::nullopt);
}

const char* renderer_name(Renderer renderer) {
  return renderer == Renderer::software ? "software" : "hardware";
}

Renderer decide_and_apply() {
  const RendererDecision decision =
      decide_renderer(std::getenv(RENDERER_OVERRIDE_VARIABLE.data()), renderer_for_machine);
  if (!decision.notice.empty()) std::fprintf(stderr, "%s\n", decision.notice.c_str());
  // A value the user gave the engine directly stays.
  if (decision.renderer == Renderer::software) setenv(kDisableDmabufVariable, "1", 0);
  return decision.renderer;
}

}  // namespace

RendererDecision decide_renderer(const char* override_value,
                                 const std::function<Renderer()>& machine) {
  const std::string variable(RENDERER_OVERRIDE_VARIABLE);
  const std::string_view value = override_value ? override_value : "";
  for (Renderer named : {Renderer::software, Renderer::hardware}) {
    if (value == renderer_name(named)) {
      return {named, "Ostrevan renderer: " + std::string(value) + " (set by " + variable + ")"};
    }
  }
  RendererDecision decision{machine(), ""};
  if (!value.empty()) {
    decision.notice = "Ostrevan renderer: " + variable + "=" + std::string(value) +
                      " is neither software nor hardware; chose " +
                      renderer_name(decision.renderer) + " for this machine";
  }
  return decision;
}

Renderer renderer_for_gl(bool has_render_node, std::optional<std::string_view> gl_renderer) {
  // A render node whose GL cannot even be asked gives the engine nothing to accelerate with.
  if (!has_render_node || !gl_renderer) return Renderer::software;
  const bool software = gl_renderer->find("llvmpipe") != std::string_view::npos ||
                        gl_renderer->find("softpipe") != std::string_view::npos;
  return software ? Renderer::software : Renderer::hardware;
}

Renderer choose_renderer() {
  static const Renderer chosen = decide_and_apply();
  return chosen;
}

}  // namespace platform::gtk
