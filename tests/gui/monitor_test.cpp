// Monitor queries and the application as a whole on the real backend: the pointer and the
// monitors in physical pixels, a panel's strut taken off the work area, and showing the
// application bringing back only what hiding it took away.
#include "platform/monitor.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <array>
#include <string>

#include "app_fixture.h"

namespace gui_test {
namespace {

class MonitorTest : public AppFixture {
 protected:
  void SetUp() override { pages_.add("/index.html", "<!doctype html><title>m</title>"); }
};

TEST_F(MonitorTest, PointerAndMonitorAreInPhysicalPixelsOfTheScreen) {
  start();
  run_command({"xdotool", "mousemove", "700", "300"});
  ASSERT_TRUE(pump_until([&] {
    auto cursor = platform::cursor_position(app());
    return cursor.ok() && cursor.value() == platform::PhysicalPoint{700, 300};
  }));
  auto found = platform::monitor_from_point(app(), 700, 300);
  ASSERT_TRUE(found.ok() && found.value());
  EXPECT_EQ(found.value()->position, (platform::PhysicalPosition{0, 0}));
  EXPECT_EQ(found.value()->size, (platform::PhysicalSize{1920, 1080}));
  EXPECT_EQ(found.value()->scale_factor, 1);
  auto outside = platform::monitor_from_point(app(), 1920, 300);
  ASSERT_TRUE(outside.ok());
  EXPECT_FALSE(outside.value());
}

// A dock that reserves the top 40 pixels, as a desktop panel does; the window manager takes it
// off _NET_WORKAREA.
GtkWidget* top_panel() {
  GtkWidget* panel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_type_hint(GTK_WINDOW(panel), GDK_WINDOW_TYPE_HINT_DOCK);
  gtk_window_move(GTK_WINDOW(panel), 0, 0);
  gtk_window_set_default_size(GTK_WINDOW(panel), 1920, 40);
  gtk_widget_realize(panel);
  const std::array<gulong, 12> strut{0, 0, 40, 0, 0, 0, 0, 0, 0, 1919, 0, 0};
  gdk_property_change(gtk_widget_get_window(panel), gdk_atom_intern("_NET_WM_STRUT_PARTIAL", FALSE),
                      gdk_atom_intern("CARDINAL", FALSE), 32, GDK_PROP_MODE_REPLACE,
                      reinterpret_cast<const guchar*>(strut.data()), strut.size());
  gtk_widget_show(panel);
  return panel;
}

TEST_F(MonitorTest, WorkAreaLeavesOutAPanelsStrut) {
  start();
  GtkWidget* panel = top_panel();
  EXPECT_TRUE(pump_until([&] {
    auto found = platform::monitor_from_point(app(), 10, 500);
    return found.ok() && found.value() &&
           found.value()->work_area == platform::WorkArea{0, 40, 1920, 1040};
  })) << run_command({"xprop", "-root", "_NET_WORKAREA"});
  gtk_widget_destroy(panel);
}

// Chooses the menu's first item the way a click on it does: its action in the window's group,
// which acts on a later turn of the loop.
void choose_first_menu_item(const platform::AppWindow& window) {
  GActionGroup* group =
      gtk_widget_get_action_group(GTK_WIDGET(window.native_handle().value()->window), "menu");
  ASSERT_NE(group, nullptr);
  g_action_group_activate_action(group, "a0", nullptr);
}

TEST_F(MonitorTest, ShowingTheApplicationBringsBackWhatHidingItTookAway) {
  platform::Menu menu;
  menu.submenus.push_back(
      {"Ostrevan", true, {platform::StandardEntry{platform::StandardItem::hide, {}}}});
  start();
  auto first = open(platform::WindowBuilder("main", platform::WebviewUrl::app("index.html")));
  auto second = open(platform::WindowBuilder("other", platform::WebviewUrl::app("index.html")));
  ASSERT_TRUE(app().set_app_menu(menu).ok());
  ASSERT_TRUE(
      pump_until([&] { return first.is_visible().value() && second.is_visible().value(); }));
  ASSERT_TRUE(second.hide_window().ok());
  choose_first_menu_item(first);
  // Hiding the application minimises its windows (a hidden one would have no way back here).
  ASSERT_TRUE(pump_until([&] { return first.is_minimized().value(); }));
  EXPECT_TRUE(first.is_visible().value());
  ASSERT_TRUE(platform::show_application(app()).ok());
  EXPECT_TRUE(pump_until([&] { return !first.is_minimized().value(); }));
  EXPECT_FALSE(second.is_visible().value()) << "a window hidden on its own stays hidden";
}

}  // namespace
}  // namespace gui_test
