// A shortcut press with a monitor on a real X server under a window manager, which applies full
// screen and zoom on its own time: the window's frame ends centred in the work area at the size
// it had before, whatever state it was in.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "ostrevan/config/main_window.h"
#include "ostrevan/desktop_ai_shortcuts/shortcut_dispatch.h"
#include "platform/monitor.h"

namespace gui_test {
namespace {

using Rect = GdkRectangle;

class ShortcutCentringTest : public AppFixture {
 protected:
  void SetUp() override {
    pages_.add("/index.html", "<!doctype html><title>c</title>");
    start();
    platform::WindowBuilder builder(std::string(ostrevan::config::MAIN_WINDOW_LABEL),
                                    platform::WebviewUrl::app("index.html"));
    builder.title("Centred").inner_size(800, 500);
    window_.emplace(open(std::move(builder)));
    auto* widget = GTK_WIDGET(window_->native_handle().value()->window);
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(widget); }));
    xid_ = x_window_of(widget);
    // Framed by the window manager: the frame is larger than the client.
    ASSERT_TRUE(pump_until([&] { return frame_of(xid_).width > 800; }));
    plain_ = place_plain();
  }

  // Back to a plain window in the top-left part of the screen, away from the centre.
  Rect place_plain() {
    EXPECT_TRUE(window_->set_outer_position({40, 30}).ok());
    EXPECT_TRUE(pump_until([&] {
      const Rect frame = frame_of(xid_);
      return frame.x == 40 && frame.y == 30 && !window_->is_fullscreen().value() &&
             !window_->is_maximized().value();
    }));
    return frame_of(xid_);
  }

  bool reaches(bool fullscreen, bool maximized) {
    return pump_until([&] {
      return window_->is_fullscreen().value() == fullscreen &&
             window_->is_maximized().value() == maximized;
    });
  }

  platform::MonitorInfo monitor() const {
    auto found = platform::monitor_from_point(app(), 960, 540);
    EXPECT_TRUE(found.ok() && found.value());
    return *found.value();
  }

  std::optional<platform::AppWindow> window_;
  unsigned long xid_ = 0;
  Rect plain_;
};

TEST_F(ShortcutCentringTest, FromEveryStateTheFrameEndsCentredAtItsPlainSize) {
  struct Case {
    const char* story;
    bool maximized;
    bool fullscreen;
  };
  const std::vector<Case> cases = {
      {"plain", false, false},
      {"full screen", false, true},
      {"maximised", true, false},
      {"maximised, then full screen", true, true},
  };
  const platform::WorkArea area = monitor().work_area;
  // The decoration is what the frame adds to the client; centring may be off by at most that.
  const int slack_x = plain_.width - 800;
  const int slack_y = plain_.height - 500;
  const int centred_x = area.x + (static_cast<int>(area.width) - plain_.width) / 2;
  const int centred_y = area.y + (static_cast<int>(area.height) - plain_.height) / 2;
  for (const auto& c : cases) {
    ASSERT_EQ(place_plain().width, plain_.width) << c.story;
    if (c.maximized) {
      ASSERT_TRUE(window_->set_maximized(true).ok());
      ASSERT_TRUE(reaches(false, true)) << c.story;
    }
    if (c.fullscreen) {
      ASSERT_TRUE(window_->set_fullscreen(true).ok());
      // A zoomed window in full screen may report the zoom or not (openbox drops it until the
      // window leaves full screen, and then gives it back).
      ASSERT_TRUE(pump_until([&] { return window_->is_fullscreen().value(); })) << c.story;
    }
    if (c.maximized || c.fullscreen) {
      // The window manager has given the window the size of its new state.
      ASSERT_TRUE(pump_until([&] { return frame_of(xid_).width >= 1900; })) << c.story;
    }
    ostrevan::shortcuts::dispatch_desktop_shortcut(
        app(), monitor(), ostrevan::shortcuts::DesktopShortcutKind::search);
    Rect frame;
    const bool centred = pump_until([&] {
      frame = frame_of(xid_);
      return !window_->is_fullscreen().value() && !window_->is_maximized().value() &&
             frame.width == plain_.width && frame.height == plain_.height &&
             std::abs(frame.x - centred_x) <= slack_x && std::abs(frame.y - centred_y) <= slack_y;
    });
    EXPECT_TRUE(centred) << c.story << ": frame " << frame.width << "x" << frame.height << " at "
                         << frame.x << "," << frame.y << ", expected " << plain_.width << "x"
                         << plain_.height << " near " << centred_x << "," << centred_y;
  }
}

}  // namespace
}  // namespace gui_test
