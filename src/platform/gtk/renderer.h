// Which of the engine's renderers this machine gets. Where GL is software only (no GPU render node,
// or Mesa's llvmpipe or softpipe behind it), the engine's accelerated DMA-BUF path costs memory
// and start-up time and shows nothing more, so the engine draws without it; with hardware GL the
// engine keeps its default. OSTREVAN_RENDERER=software|hardware overrides the choice for a
// driver that misbehaves.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::gtk {

enum class Renderer { hardware, software };

inline constexpr std::string_view RENDERER_OVERRIDE_VARIABLE = "OSTREVAN_RENDERER";

struct RendererDecision {
  Renderer renderer = Renderer::hardware;
  std::string notice;  // the line for standard error; empty when the machine decided
};

// `override_value` is the variable's value, null when unset; `machine` is asked only when the
// value does not name a renderer.
RendererDecision decide_renderer(const char* override_value,
                                 const std::function<Renderer()>& machine);

// What the machine's GL gives: `gl_renderer` is the renderer string behind the render node, none
// when it could not be asked.
Renderer renderer_for_gl(bool has_render_node, std::optional<std::string_view> gl_renderer);

// Decides once per process, writes the notice once, and applies the choice to the engine; later
// calls return the same. Must run before the first web view is created and before other threads
// start, since it may set an environment variable the engine reads.
Renderer choose_renderer();

}  // namespace platform::gtk
