// The renderer choice as the engine sees it, in each of the GUI tier's runs (the choice itself is
// tested in the unit tier).
#include "gtk/renderer.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using platform::gtk::Renderer;

// The engine reads its switch, not our choice: a software choice that did not reach the engine's
// variable would leave the accelerated path on.
TEST(RendererChoice, SoftwareChoiceReachesTheEngine) {
  if (platform::gtk::choose_renderer() != Renderer::software) {
    GTEST_SKIP() << "this machine, or OSTREVAN_RENDERER, keeps the engine's default renderer";
  }
  const char* engine_switch = std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  ASSERT_NE(engine_switch, nullptr);
  EXPECT_STRNE(engine_switch, "");
}

}  // namespace
