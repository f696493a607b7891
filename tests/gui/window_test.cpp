// Backend windows as the window manager and the user see them: size and size hints, and the menu
// bar with its key equivalents reaching the application.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app_fixture.h"

namespace gui_test {
namespace {

using platform::WebviewUrl;
using platform::WindowBuilder;

// xprop and xwininfo take the window id given with -id, here written in hexadecimal as 0x followed
// by lowercase digits.
std::string hex(unsigned long xid) {
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "0x%lx", xid);
  return text.data();
}

// Fixture for the window tests: SetUp registers one page and a menu listener on builder_ that
// records each menu event id in order; each test calls start() itself.
class WindowTest : public AppFixture {
 protected:
  void SetUp() override {
    pages_.add("/index.html", "<!doctype html><title>w</title><input autofocus>");
    builder_.on_menu_event(
        [this](const platform::ApplicationHandle&, const platform::MenuEvent& event) {
          menu_events_.push_back(event.id);
        });
  }

  // Waits until the window is mapped and the window manager has framed it.
  bool mapped(const platform::AppWindow& window) {
    // A window with no native handle counts as not mapped.
    auto handle = window.native_handle();
    if (!handle.ok()) return false;
    auto* widget = GTK_WIDGET(handle.value()->window);
    return pump_until([widget] { return gtk_widget_get_mapped(widget); });
  }

  std::vector<std::string> menu_events_;
};

TEST_F(WindowTest, OpensAtTheRequestedInnerSizeWithItsMinimumAsASizeHint) {
  start();
  WindowBuilder builder("main", WebviewUrl::app("index.html"));
  builder.title("Sized").inner_size(800, 600).min_inner_size(640, 480).center();
  auto window = open(std::move(builder));
  ASSERT_TRUE(mapped(window));
  // No menu is set in this test, so the X client window should be exactly 800x600, with nothing
  // added.
  const std::string xid = hex(x_window_of(GTK_WIDGET(window.native_handle().value()->window)));
  const std::string hints = run_command({"xprop", "-id", xid, "WM_NORMAL_HINTS"});
  EXPECT_NE(hints.find("program specified minimum size: 640 by 480"), std::string::npos) << hints;
  const std::string info = run_command({"xwininfo", "-id", xid});
  EXPECT_NE(info.find("Width: 800"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 600"), std::string::npos) << info;
  auto inner = window.inner_size();
  ASSERT_TRUE(inner.ok());
  // The size the window reports must match the size the X server shows.
  EXPECT_EQ(inner.value(), (platform::PhysicalSize{800, 600}));
  EXPECT_EQ(run_command({"xprop", "-id", xid, "WM_NAME"}), "WM_NAME(STRING) = \"Sized\"\n");
}

// Depth first: the first label found is kept, and later ones are ignored because out is no longer
// empty; the walk does not go inside a label.
void collect_label(GtkWidget* widget, std::string& out) {
  if (GTK_IS_LABEL(widget)) {
    if (out.empty()) out = gtk_label_get_text(GTK_LABEL(widget));
    return;
  }
  // gtk_container_forall visits internal children as well, so labels inside a menu item's own
  // layout are found.
  if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer data) {
          // The lambda captures nothing, so it converts to the plain C callback GTK expects; the
          // string travels in the data pointer.
          collect_label(child, *static_cast<std::string*>(data));
        },
        &out);
  }
}

// The texts a menu shows: each title, then its items, "-" for a separator.
void collect_items(GtkWidget* shell, std::vector<std::string>& out) {
  // Submenus are walked right after their item, so the list reads like the open menus: each title,
  // then its items in order.
  gtk_container_forall(
      GTK_CONTAINER(shell),
      [](GtkWidget* child, gpointer data) {
        auto& texts = *static_cast<std::vector<std::string>*>(data);
        if (GTK_IS_SEPARATOR_MENU_ITEM(child)) {
          texts.emplace_back("-");
          return;
        }
        std::string label;
        collect_label(child, label);
        texts.push_back(label);
        if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(child))) {
          collect_items(submenu, texts);
        }
      },
      &out);
}

// The first widget of `type` in the tree under `widget`, internal children included.
GtkWidget* find_widget(GtkWidget* widget, GType type) {
  // The widget itself is tested first, so a widget of the requested type returns itself.
  if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) return widget;
  struct Search {
    GType type;
    GtkWidget* found = nullptr;
  } search{type};
  if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer data) {
          auto* state = static_cast<Search*>(data);
          // Once a match is found, later siblings are still visited by forall but not searched.
          if (!state->found) state->found = find_widget(child, state->type);
        },
        &search);
  }
  return search.found;
}

// Two submenus: an application menu of standard entries around Preferences (Ctrl+comma), and View
// with Reload (Ctrl+R), a Save_As item without a shortcut, and full screen.
platform::Menu sample_menu() {
  using platform::StandardItem;
  platform::Submenu app{"Ostrevan", true, {}};
  app.entries = {platform::StandardEntry{StandardItem::about, {"Ostrevan"}},
                 platform::Separator{},
                 platform::MenuItem{"preferences", "Preferences…", true,
                                    platform::Accelerator{true, false, false, false, false, ","}},
                 platform::Separator{},
                 platform::StandardEntry{StandardItem::services, {}},
                 platform::Separator{},
                 platform::StandardEntry{StandardItem::hide, {}},
                 platform::StandardEntry{StandardItem::hide_others, {}},
                 platform::StandardEntry{StandardItem::show_all, {}},
                 platform::Separator{},
                 platform::StandardEntry{StandardItem::quit, {}}};
  platform::Submenu view{"View", true, {}};
  view.entries = {platform::MenuItem{"reload", "Reload", true,
                                     platform::Accelerator{true, false, false, false, false, "r"}},
                  platform::MenuItem{"save_as", "Save_As", true, std::nullopt},
                  platform::Separator{}, platform::StandardEntry{StandardItem::fullscreen, {}}};
  return platform::Menu{{app, view}};
}

// Services, Hide Others and Show All are missing from the expected list; with Services gone, the
// two separators that surrounded it show as one, between Preferences and Hide.
TEST_F(WindowTest, MenuBarShowsTheItemsWithTheirTextsAndLeavesOutWhatLinuxLacks) {
  start();
  auto window = open(WindowBuilder("main", WebviewUrl::app("index.html")));
  ASSERT_TRUE(app().set_app_menu(sample_menu()).ok());
  GtkWidget* bar =
      find_widget(GTK_WIDGET(window.native_handle().value()->window), GTK_TYPE_MENU_BAR);
  ASSERT_NE(bar, nullptr);
  std::vector<std::string> texts;
  collect_items(bar, texts);
  const std::vector<std::string> expected = {
      "Ostrevan",      "About Ostrevan", "-",      "Preferences…", "-", "Hide Ostrevan",     "-",
      "Quit Ostrevan", "View",           "Reload", "Save_As",      "-", "Toggle Full Screen"};
  EXPECT_EQ(texts, expected);
}

TEST_F(WindowTest, OwnItemAcceleratorsReachTheMenuListenersOverAFocusedWebView) {
  start();
  auto window = open(WindowBuilder("main", WebviewUrl::app("index.html")));
  ASSERT_TRUE(app().set_app_menu(sample_menu()).ok());
  ASSERT_TRUE(mapped(window));
  GtkWidget* toplevel = GTK_WIDGET(window.native_handle().value()->window);
  GtkWidget* view = find_widget(toplevel, WEBKIT_TYPE_WEB_VIEW);
  ASSERT_NE(view, nullptr);
  // Focus goes to the web view so the keys pass through it before the menu's shortcuts can act on
  // them.
  gtk_widget_grab_focus(view);
  // Openbox focuses a new window; the keys then go to it (and to the focused web view in it).
  ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(GTK_WINDOW(toplevel)); }));
  ASSERT_EQ(gtk_window_get_focus(GTK_WINDOW(toplevel)), view);
  // xdotool sends real X key events, and --clearmodifiers stops any held modifier from changing
  // the chord.
  run_command({"xdotool", "key", "--clearmodifiers", "ctrl+r"});
  ASSERT_TRUE(pump_until([&] { return !menu_events_.empty(); })) << "Ctrl+R did not arrive";
  run_command({"xdotool", "key", "--clearmodifiers", "ctrl+comma"});
  ASSERT_TRUE(pump_until([&] { return menu_events_.size() >= 2; })) << "Ctrl+comma did not arrive";
  // The listener receives the items' ids, not their labels, in the order the keys were pressed.
  EXPECT_EQ(menu_events_, (std::vector<std::string>{"reload", "preferences"}));
}

// The menu item showing `text`, in the menu bar's tree.
GtkWidget* find_menu_item(GtkWidget* shell, const std::string& text) {
  // The text is held by reference; search lives until forall returns, so that reference stays
  // valid.
  struct Search {
    const std::string& text;
    GtkWidget* found = nullptr;
  } search{text};
  gtk_container_forall(
      GTK_CONTAINER(shell),
      [](GtkWidget* child, gpointer data) {
        auto* state = static_cast<Search*>(data);
        // Widgets that are not menu items are skipped, and once a match is found every later child
        // is skipped.
        if (state->found || !GTK_IS_MENU_ITEM(child)) return;
        std::string label;
        collect_label(child, label);
        if (label == state->text) {
          state->found = child;
        } else if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(child))) {
          state->found = find_menu_item(submenu, state->text);
        }
      },
      &search);
  return search.found;
}

GtkAllocation allocation_of(GtkWidget* widget) {
  GtkAllocation allocation{};
  gtk_widget_get_allocation(widget, &allocation);
  return allocation;
}

// Story: the menu bar was packed inside the configured inner size, so the page got one bar
// height less than the configuration names, and less than its minimum.
TEST_F(WindowTest, ThePageGetsTheConfiguredSizesAndTheMenuBarComesOnTop) {
  start();
  // The same checks run twice, with the menu installed before and then after the window exists,
  // and each pass uses its own window label.
  for (const bool menu_first : {false, true}) {
    SCOPED_TRACE(menu_first ? "menu installed before the window" : "menu installed after");
    const std::string label = menu_first ? "second" : "first";
    if (menu_first) {
      ASSERT_TRUE(app().set_app_menu(sample_menu()).ok());
    }
    WindowBuilder builder(label, WebviewUrl::app("index.html"));
    builder.inner_size(800, 600).min_inner_size(640, 480).center();
    auto window = open(std::move(builder));
    if (!menu_first) {
      ASSERT_TRUE(app().set_app_menu(sample_menu()).ok());
    }
    ASSERT_TRUE(mapped(window));
    GtkWidget* toplevel = GTK_WIDGET(window.native_handle().value()->window);
    GtkWidget* view = find_widget(toplevel, WEBKIT_TYPE_WEB_VIEW);
    GtkWidget* bar = find_widget(toplevel, GTK_TYPE_MENU_BAR);
    ASSERT_NE(view, nullptr);
    ASSERT_NE(bar, nullptr);
    // Until the bar has its first allocation it reads as 1 pixel high at -1.
    ASSERT_TRUE(pump_until([&] {
      const GtkAllocation page = allocation_of(view);
      const GtkAllocation top = allocation_of(bar);
      return top.height > 1 && top.y == 0 && page.y == top.height && page.width == 800 &&
             page.height == 600;
    })) << "page "
        << allocation_of(view).width << "x" << allocation_of(view).height << " at "
        << allocation_of(view).y << ", bar " << allocation_of(bar).height;
    const int bar_height = allocation_of(bar).height;
    // The window's reported inner size counts the bar: with a 30-pixel bar that is 800x630.
    EXPECT_EQ(window.inner_size().value(), (platform::PhysicalSize{800, 600u + bar_height}));
    // The hints reach the X server after the layout; xprop is asked again until they do.
    const std::string wanted =
        "program specified minimum size: 640 by " + std::to_string(480 + bar_height);
    std::string hints;
    EXPECT_TRUE(pump_until([&] {
      hints = run_command({"xprop", "-id", hex(x_window_of(toplevel)), "WM_NORMAL_HINTS"});
      return hints.find(wanted) != std::string::npos;
    })) << hints;
  }
}

// The frame as the window manager placed it, from the X server: absolute client origin and size
// from xwininfo, the decorations from _NET_FRAME_EXTENTS.
struct FrameOnScreen {
  // Frame origin and size in screen pixels, decorations included.
  int x = 0, y = 0, width = 0, height = 0;
};

// Returns -1 when the label is missing; atoi reads the number right after the label, skipping its
// leading spaces.
int field_of(const std::string& text, const std::string& name) {
  const auto at = text.find(name);
  return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + name.size());
}

// The client's absolute origin is widened by the left and top extents, and its size by both
// extents on each axis; a client at 560,250, 800x630, with extents 1,1,20,1 gives a frame at
// 559,230, 802x651.
std::optional<FrameOnScreen> frame_on_screen(unsigned long xid) {
  const std::string info = run_command({"xwininfo", "-id", hex(xid)});
  const std::string extents = run_command({"xprop", "-id", hex(xid), "_NET_FRAME_EXTENTS"});
  int left = 0, right = 0, top = 0, bottom = 0;
  const auto equals = extents.find(" = ");
  // nullopt when the property has no value yet or does not hold four numbers, so the caller's poll
  // tries again.
  if (equals == std::string::npos || std::sscanf(extents.c_str() + equals + 3, "%d, %d, %d, %d",
                                                 &left, &right, &top, &bottom) != 4) {
    return std::nullopt;
  }
  return FrameOnScreen{field_of(info, "Absolute upper-left X:") - left,
                       field_of(info, "Absolute upper-left Y:") - top,
                       field_of(info, "Width:") + left + right,
                       field_of(info, "Height:") + top + bottom};
}

// Story: a first start put the frame half the title bar and half the menu bar below the screen's
// centre: GTK centred the client area before the application added its menu bar.
TEST_F(WindowTest, ACentredWindowHasItsWholeFrameCentredMenuBarIncluded) {
  start();
  WindowBuilder builder("main", WebviewUrl::app("index.html"));
  builder.inner_size(800, 600).min_inner_size(640, 480).center();
  auto window = open(std::move(builder));
  ASSERT_TRUE(app().set_app_menu(sample_menu()).ok());
  ASSERT_TRUE(mapped(window));
  const unsigned long xid = x_window_of(GTK_WIDGET(window.native_handle().value()->window));
  const std::string root = run_command({"xwininfo", "-root"});
  const int screen_width = field_of(root, "Width:");
  const int screen_height = field_of(root, "Height:");
  GtkWidget* bar =
      find_widget(GTK_WIDGET(window.native_handle().value()->window), GTK_TYPE_MENU_BAR);
  ASSERT_NE(bar, nullptr);
  std::optional<FrameOnScreen> frame;
  EXPECT_TRUE(pump_until([&] {
    frame = frame_on_screen(xid);
    // A frame is centred when 2x + width equals the screen width, within a pixel for odd sizes:
    // 2*559 + 802 = 1920; the height check requires the frame to hold the page, the bar and
    // decorations.
    return frame && allocation_of(bar).height > 1 &&
           frame->height > 600 + allocation_of(bar).height &&
           std::abs(2 * frame->x + frame->width - screen_width) <= 1 &&
           std::abs(2 * frame->y + frame->height - screen_height) <= 1;
  })) << "frame "
      << (frame ? frame->width : 0) << "x" << (frame ? frame->height : 0) << " at "
      << (frame ? frame->x : 0) << "," << (frame ? frame->y : 0) << " on " << screen_width << "x"
      << screen_height << ", menu bar " << allocation_of(bar).height << " high";
}

// A saved state holds the window's inner size as the window reported it, bar included; putting
// it back gives the same window, not one bar taller.
TEST_F(WindowTest, ASetInnerSizeIsTheWholeInnerSizeOfTheWindow) {
  start();
  WindowBuilder builder("main", WebviewUrl::app("index.html"));
  builder.inner_size(800, 600).min_inner_size(640, 480);
  auto window = open(std::move(builder));
  // The size is set before the menu is added, and the window must still report 900x700 once the
  // bar is in.
  ASSERT_TRUE(window.set_inner_size(platform::PhysicalSize{900, 700}).ok());
  ASSERT_TRUE(app().set_app_menu(sample_menu()).ok());
  ASSERT_TRUE(mapped(window));
  ASSERT_TRUE(pump_until([&] {
    return window.inner_size().value() == platform::PhysicalSize{900, 700};
  })) << window.inner_size().value().width
      << "x" << window.inner_size().value().height;
  GtkWidget* toplevel = GTK_WIDGET(window.native_handle().value()->window);
  GtkWidget* bar = find_widget(toplevel, GTK_TYPE_MENU_BAR);
  GtkWidget* view = find_widget(toplevel, WEBKIT_TYPE_WEB_VIEW);
  // The bar's height comes out of the page, not on top of the set size: with a 30-pixel bar the
  // page gets 670.
  ASSERT_TRUE(
      pump_until([&] { return allocation_of(view).height == 700 - allocation_of(bar).height; }));
}

// Story: Hide hid the window, and on a desktop without a dock nothing could bring it back.
TEST_F(WindowTest, HideMinimisesTheWindowsAndLeavesThemReachable) {
  start();
  auto window = open(WindowBuilder("main", WebviewUrl::app("index.html")));
  ASSERT_TRUE(app().set_app_menu(sample_menu()).ok());
  ASSERT_TRUE(mapped(window));
  GtkWidget* toplevel = GTK_WIDGET(window.native_handle().value()->window);
  GtkWidget* hide = find_menu_item(find_widget(toplevel, GTK_TYPE_MENU_BAR), "Hide Ostrevan");
  ASSERT_NE(hide, nullptr);
  // Hide is activated through its menu item directly, without sending any keys.
  gtk_menu_item_activate(GTK_MENU_ITEM(hide));
  ASSERT_TRUE(pump_until([&] {
    const auto minimized = window.is_minimized();
    return minimized.ok() && *minimized;
  })) << "the window was not minimised";
  // A minimised window still reads as visible, and WM_STATE showing Iconic confirms the window
  // manager iconified it rather than unmapping it.
  EXPECT_TRUE(window.is_visible().value());
  const std::string state = run_command({"xprop", "-id", hex(x_window_of(toplevel)), "WM_STATE"});
  EXPECT_NE(state.find("Iconic"), std::string::npos) << state;
}

}  // namespace
}  // namespace gui_test
