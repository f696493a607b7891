// The client's first start on a screen smaller than its window, under a real window manager: the
// rig gives this binary's process a small screen (OSTREVAN_RIG_SCREEN), and the window must come
// up with its title bar and menu bar on it, reachable by the pointer.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cmath>
#include <string>

#include "client_app.h"
#include "gui_support.h"
#include "ostrevan/shell/setup.h"

namespace gui_test {
namespace {

int field_of(const std::string& text, const std::string& name) {
  const auto at = text.find(name);
  return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + name.size());
}

GtkWidget* help_item_of(GtkWidget* bar) {
  GtkWidget* found = nullptr;
  GList* items = gtk_container_get_children(GTK_CONTAINER(bar));
  for (GList* item = items; item != nullptr; item = item->next) {
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item->data));
    if (label != nullptr && std::string(label) == "Help") found = GTK_WIDGET(item->data);
  }
  g_list_free(items);
  return found;
}

GtkWidget* menu_bar_of(GtkWidget* widget) {
  if (GTK_IS_MENU_BAR(widget)) return widget;
  GtkWidget* found = nullptr;
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child != nullptr && found == nullptr; child = child->next) {
      found = menu_bar_of(GTK_WIDGET(child->data));
    }
    g_list_free(children);
  }
  return found;
}

class SmallScreenTest : public ClientAppTest {
 protected:
  void SetUp() override {
    // No saved state: the first start, on a dead network (nothing listens at the proxy), so the
    // splash page stays.
    ASSERT_NO_FATAL_FAILURE(start_client("http://127.0.0.1:9"));
    toplevel_ = GTK_WIDGET(window_->native_handle().value()->window);
  }

  GtkWidget* toplevel_ = nullptr;
};

// Story: on 1366x768 the first start kept the window's 1440x925 and centred its frame to
// (-37,-71): the title bar and the menu bar lay above the screen, out of the pointer's reach.
TEST_F(SmallScreenTest, TheFirstStartKeepsTheFrameOnTheScreenAndTheMenuBarTakesAClick) {
  const std::string root = run_command({"xwininfo", "-root"});
  const int screen_width = field_of(root, "Width:");
  const int screen_height = field_of(root, "Height:");
  ASSERT_LT(screen_width, 1440) << "the rig gave this test a full-size screen";
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(toplevel_); }));
  const unsigned long xid = x_window_of(toplevel_);
  GtkWidget* bar = menu_bar_of(toplevel_);
  ASSERT_NE(bar, nullptr);
  const int minimum_width = static_cast<int>(ostrevan::shell::MAIN_WINDOW_MIN_SIZE.width);
  const int minimum_height = static_cast<int>(ostrevan::shell::MAIN_WINDOW_MIN_SIZE.height);

  // Framed, placed, and no longer moving: the frame starts on the screen and lies across it; it
  // is taller than the screen only as far as the window's minimum makes it.
  GdkRectangle frame{};
  GdkRectangle last{-1, -1, -1, -1};
  int still = 0;
  const bool placed = pump_until([&] {
    frame = frame_of(xid);
    still = frame.x == last.x && frame.y == last.y && frame.width == last.width &&
                    frame.height == last.height
                ? still + 1
                : 0;
    last = frame;
    const int bar_height = gtk_widget_get_allocated_height(bar);
    const int page_minimum = minimum_height + bar_height;
    const bool height_ok = frame.height <= screen_height
                               ? frame.y + frame.height <= screen_height
                               : frame.y == 0 && frame.height - page_minimum < 64;
    return still >= 5 && bar_height > 1 && frame.width > minimum_width && frame.x >= 0 &&
           frame.y >= 0 && frame.x + frame.width <= screen_width && height_ok;
  });
  EXPECT_TRUE(placed) << "frame " << frame.width << "x" << frame.height << " at " << frame.x << ","
                      << frame.y << " on " << screen_width << "x" << screen_height;
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(toplevel_), &width, &height);
  EXPECT_GE(width, minimum_width);
  EXPECT_GE(height, minimum_height);

  // A real click on the menu bar's Help item, where the screen shows it, opens its menu.
  GtkWidget* help = help_item_of(bar);
  ASSERT_NE(help, nullptr);
  GtkAllocation item{};
  gtk_widget_get_allocation(help, &item);
  int origin_x = 0;
  int origin_y = 0;
  gdk_window_get_origin(gtk_widget_get_window(toplevel_), &origin_x, &origin_y);
  int in_x = 0;
  int in_y = 0;
  ASSERT_TRUE(gtk_widget_translate_coordinates(help, toplevel_, item.width / 2, item.height / 2,
                                               &in_x, &in_y));
  const int x = origin_x + in_x;
  const int y = origin_y + in_y;
  ASSERT_TRUE(x >= 0 && y >= 0 && x < screen_width && y < screen_height)
      << "the Help item is at " << x << "," << y << ", off the screen";
  run_command({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"});
  GtkWidget* menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(help));
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(pump_until([&] { return gtk_widget_get_mapped(menu); }))
      << "the click at " << x << "," << y << " did not open the Help menu";
}

}  // namespace
}  // namespace gui_test
