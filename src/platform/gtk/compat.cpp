/*
 * Small GTK, GDK and WebKit helpers for focus timing, window and monitor geometry, menu label
 * escaping, and recognising loads refused by content rules.
 */
#include "compat.h"

#include <gdk/gdkx.h>
#include <webkit2/webkit2.h>

namespace platform::gtk::compat {

void present(GtkWindow* window) {
  gtk_window_present_with_time(window, gtk_get_current_event_time());
}

void note_user_time(std::uint32_t x_time) {
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    // Only realized X11 windows take a user time; any other toplevel is skipped.
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(item->data));
    if (window && GDK_IS_X11_WINDOW(window)) gdk_x11_window_set_user_time(window, x_time);
  }
  // Frees only the list, not the windows in it.
  g_list_free(toplevels);
}

GdkRectangle frame_extents(GtkWindow* window) {
  GdkRectangle rect{0, 0, 0, 0};
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  // An unrealized window has no frame yet, so its position and size are returned instead, which
  // exclude any decoration.
  if (gdk_window && gtk_widget_get_realized(GTK_WIDGET(window))) {
    gdk_window_get_frame_extents(gdk_window, &rect);
    return rect;
  }
  gtk_window_get_position(window, &rect.x, &rect.y);
  gtk_window_get_size(window, &rect.width, &rect.height);
  return rect;
}

std::optional<GdkRectangle> work_area_of(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  // Without a GdkWindow there is nothing to look up by, so the primary monitor is used; either
  // lookup can give null, hence the fallback to index 0.
  GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window)
                                   : gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return area;
}

std::string plain_menu_label(std::string_view text) {
  std::string label;
  label.reserve(text.size());
  for (char c : text) {
    // Each underscore is written twice, so "a_b" becomes "a__b", which GTK shows as a single
    // literal underscore.
    if (c == '_') label += '_';
    label += c;
  }
  return label;
}

bool is_blocked_by_content_rule(const GError* error) {
  constexpr int kBlockedByContentRule = 104;
  // A null error gives false.
  return error && error->domain == WEBKIT_POLICY_ERROR && error->code == kBlockedByContentRule;
}

}  // namespace platform::gtk::compat
