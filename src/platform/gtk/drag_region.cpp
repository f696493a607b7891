#include "drag_region.h"

#include <string_view>

#include "gobject.h"
#include "platform/asset_server.h"

namespace platform::gtk {
namespace {

bool is_app_page(const char* uri) {
  const std::string_view address = uri ? uri : "";
  return address.starts_with(APP_PROTOCOL_ORIGIN) &&
         (address.size() == APP_PROTOCOL_ORIGIN.size() ||
          address[APP_PROTOCOL_ORIGIN.size()] == '/');
}

// Asks the X server, not the event: the motion may have waited in the queue while the user let
// go. A move handed to the window manager after the release would have it carry the window
// along with the bare pointer until the next click.
bool first_button_still_down(GtkWidget* widget, GdkDevice* device) {
  GdkModifierType mask{};
  gdk_window_get_device_position(gtk_widget_get_window(widget), device, nullptr, nullptr, &mask);
  return (mask & GDK_BUTTON1_MASK) != 0;
}

}  // namespace

DragRegion::DragRegion(GtkWindow* window, WebKitWebView* view) : window_(window), view_(view) {
  connect_signal(view_, "load-changed", on_load_changed, this);
  connect_signal(view_, "mouse-target-changed", on_target_changed, this);
  connect_signal(view_, "button-press-event", on_press, this);
  connect_signal(view_, "motion-notify-event", on_motion, this);
  connect_signal(view_, "button-release-event", on_release, this);
}

DragRegion::~DragRegion() {
  disconnect_all(view_, this);
}

// The view's address is the pending one while a navigation goes on; what it shows is the
// document last committed.
void DragRegion::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, DragRegion* self) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  self->app_page_ = is_app_page(webkit_web_view_get_uri(view));
  self->held_press_.reset();
}

void DragRegion::on_target_changed(WebKitWebView* /*view*/, WebKitHitTestResult* hit,
                                   guint /*modifiers*/, DragRegion* self) {
  constexpr guint kControls =
      WEBKIT_HIT_TEST_RESULT_CONTEXT_LINK | WEBKIT_HIT_TEST_RESULT_CONTEXT_EDITABLE |
      WEBKIT_HIT_TEST_RESULT_CONTEXT_SCROLLBAR | WEBKIT_HIT_TEST_RESULT_CONTEXT_MEDIA;
  self->on_control_ = (webkit_hit_test_result_get_context(hit) & kControls) != 0;
}

gboolean DragRegion::on_press(GtkWidget* /*widget*/, GdkEventButton* event, DragRegion* self) {
  if (self->replaying_) return FALSE;
  // The second and third press of a double or triple click come after their own plain press,
  // and go where it went.
  if (event->type != GDK_BUTTON_PRESS) return self->held_press_ ? TRUE : FALSE;
  self->held_press_.reset();
  if (event->button != GDK_BUTTON_PRIMARY || !self->app_page_ || self->on_control_) return FALSE;
  self->held_press_.reset(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
  return TRUE;
}

// The window manager places the window so that the point pressed stays under the pointer, and
// follows the pointer until the button is let go. The request goes out at once: the motion comes
// in the event phase of a GTK frame, and GTK would send it only once that frame has painted,
// which on a still page can take seconds.
gboolean DragRegion::on_motion(GtkWidget* widget, GdkEventMotion* event, DragRegion* self) {
  if (!self->held_press_) return FALSE;
  if ((event->state & GDK_BUTTON1_MASK) == 0) {
    self->held_press_.reset();
    return FALSE;
  }
  const GdkEventButton press = self->held_press_->button;
  if (!gtk_drag_check_threshold(widget, static_cast<int>(press.x_root),
                                static_cast<int>(press.y_root), static_cast<int>(event->x_root),
                                static_cast<int>(event->y_root))) {
    return TRUE;  // the page has not seen the press, nor any move of it
  }
  self->held_press_.reset();
  if (!first_button_still_down(widget, event->device)) return TRUE;
  gtk_window_begin_move_drag(self->window_, GDK_BUTTON_PRIMARY, static_cast<int>(press.x_root),
                             static_cast<int>(press.y_root), event->time);
  gdk_display_flush(gtk_widget_get_display(widget));
  return TRUE;
}

// A press let go where it was made is the page's: it gets the press, then this release.
gboolean DragRegion::on_release(GtkWidget* widget, GdkEventButton* event, DragRegion* self) {
  if (!self->held_press_ || event->button != GDK_BUTTON_PRIMARY) return FALSE;
  const std::unique_ptr<GdkEvent, EventFree> press = std::move(self->held_press_);
  self->replaying_ = true;
  gtk_widget_event(widget, press.get());
  self->replaying_ = false;
  return FALSE;
}

}  // namespace platform::gtk
