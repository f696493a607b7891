// The built-in pages as a window drag region. Their style asks for it (-webkit-app-region), which
// WebKitGTK does not honour, so the view decides, as a title bar would: a press of the first
// button on a built-in page, not on a link, a form field or a scroll bar, is held back from the
// page. Moved past the drag threshold with the button still down, it hands the move to the window
// manager and the page sees nothing of it; let go without that, the page gets the press and then
// the release, its click. No other page becomes a drag region, and only the user's own pointer
// can start a move: nothing a page does reaches these handlers.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>

namespace platform::gtk {

class DragRegion {
 public:
  DragRegion(GtkWindow* window, WebKitWebView* view);
  ~DragRegion();
  DragRegion(const DragRegion&) = delete;
  DragRegion& operator=(const DragRegion&) = delete;

 private:
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, DragRegion* self);
  static void on_target_changed(WebKitWebView* view, WebKitHitTestResult* hit, guint modifiers,
                                DragRegion* self);
  static gboolean on_press(GtkWidget* widget, GdkEventButton* event, DragRegion* self);
  static gboolean on_motion(GtkWidget* widget, GdkEventMotion* event, DragRegion* self);
  static gboolean on_release(GtkWidget* widget, GdkEventButton* event, DragRegion* self);

  struct EventFree {
    void operator()(GdkEvent* event) const { gdk_event_free(event); }
  };

  GtkWindow* window_;
  WebKitWebView* view_;
  bool app_page_ = false;    // the shown document is a built-in page
  bool on_control_ = false;  // the pointer is over a link, a form field or a scroll bar
  std::unique_ptr<GdkEvent, EventFree> held_press_;  // not yet the page's, maybe never
  bool replaying_ = false;
};

}  // namespace platform::gtk
