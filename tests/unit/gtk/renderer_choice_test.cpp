// The renderer choice: the override variable against the machine, and what counts as software GL.
// Display-free: the real backend's decision, without its toolkit started.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "gtk/renderer.h"

namespace {

using platform::gtk::decide_renderer;
using platform::gtk::Renderer;
using platform::gtk::renderer_for_gl;

TEST(RendererChoice, OverrideWinsOverTheMachineAndIsTold) {
  // machine is what the probe reports, and machine_asked says whether decide_renderer must call
  // the probe at all.
  struct Case {
    const char* value;
    Renderer machine;
    Renderer chosen;
    bool machine_asked;
    std::string notice;
  };
  // Only the exact lowercase words override the machine, and they skip the probe. An unset or
  // empty variable asks the machine with no notice. Any other value, including "Software", asks
  // the machine and names the rejected value in the notice.
  const std::vector<Case> cases = {
      {nullptr, Renderer::software, Renderer::software, true, ""},
      {"", Renderer::hardware, Renderer::hardware, true, ""},
      {"software", Renderer::hardware, Renderer::software, false,
       "Ostrevan renderer: software (set by OSTREVAN_RENDERER)"},
      {"hardware", Renderer::software, Renderer::hardware, false,
       "Ostrevan renderer: hardware (set by OSTREVAN_RENDERER)"},
      {"Software", Renderer::hardware, Renderer::hardware, true,
       "Ostrevan renderer: OSTREVAN_RENDERER=Software is neither software nor hardware; chose "
       "hardware for this machine"},
      {"gpu", Renderer::software, Renderer::software, true,
       "Ostrevan renderer: OSTREVAN_RENDERER=gpu is neither software nor hardware; chose "
       "software for this machine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    bool asked = false;
    // The probe records that it was called, so the test can prove a valid override never consults
    // the machine.
    const auto decision = decide_renderer(c.value, [&] {
      asked = true;
      return c.machine;
    });
    EXPECT_EQ(decision.renderer, c.chosen);
    EXPECT_EQ(asked, c.machine_asked);
    EXPECT_EQ(decision.notice, c.notice);
  }
}

TEST(RendererChoice, SoftwareWhereGlIsSoftwareOnly) {
  struct Case {
    bool render_node;
    std::optional<std::string> gl;
    Renderer chosen;
  };
  // The result is software unless a render node exists and the GL renderer string is known and is
  // not llvmpipe or softpipe. A virtualised GL name still counts as hardware, and a hardware GL
  // name without a render node counts as software.
  const std::vector<Case> cases = {
      {false, std::nullopt, Renderer::software},
      {false, "AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)", Renderer::software},
      {true, "llvmpipe (LLVM 15.0.6, 256 bits)", Renderer::software},
      {true, "softpipe", Renderer::software},
      {true, std::nullopt, Renderer::software},
      {true, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", Renderer::hardware},
      {true, "virgl (AMD Radeon)", Renderer::hardware},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gl.value_or("(no answer)"));
    // Turns the owned optional string into an optional view of it; c.gl outlives the call, so the
    // view stays valid.
    const auto gl = c.gl ? std::optional<std::string_view>(*c.gl) : std::nullopt;
    EXPECT_EQ(renderer_for_gl(c.render_node, gl), c.chosen);
  }
}

}  // namespace
