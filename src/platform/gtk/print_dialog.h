// The web view's print requests. The engine's own answer to `window.print()` is a modal dialog
// run in a nested main loop, so a page (or any frame of it) that calls print() again and again
// takes the window from its user: no menu, no close, no hot key while it is up. Here the dialog is
// one of our own, not modal, and the page's print() returns at once; at most one is up at a time,
// a request soon after the user dismissed one is refused, and closing the window ends it. A
// request needs the window's print hook to agree (a user action), and a window that is minimised
// or hidden gets none. The dialog takes the keyboard only from its own window, answers a stray
// Enter with Cancel, and closes when the main frame shows another document: what it prints, the
// view's main frame, is the document that was there when the request came.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <optional>

#include "gobject.h"
#include "platform/window.h"

namespace platform::gtk {

class PrintDialog {
 public:
  using Clock = std::chrono::steady_clock;
  // How long a dismissal holds back the next request. A looping page would otherwise bring the
  // next dialog before the user got to the menu, the close button or another window (a menu is
  // open for a second or two); a user who cancelled and wants to print after all is seldom back
  // on the page's print button sooner.
  static constexpr Clock::duration REFUSAL_AFTER_DISMISSAL = std::chrono::seconds(4);

  PrintDialog(WebKitWebView* view, PrintHook on_print);
  ~PrintDialog();
  PrintDialog(const PrintDialog&) = delete;
  PrintDialog& operator=(const PrintDialog&) = delete;

 private:
  static gboolean on_print(WebKitWebView* view, WebKitPrintOperation* operation, PrintDialog* self);
  static void on_response(GtkDialog* dialog, int response, PrintDialog* self);
  static void on_dialog_destroyed(GtkWidget* dialog, PrintDialog* self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, PrintDialog* self);

  bool admits(Clock::time_point now) const;
  GtkWindow* shown_window() const;
  void open_dialog(WebKitPrintOperation* operation);
  void print_with_choices(GtkWidget* dialog);
  void dismissed();

  WebKitWebView* view_;
  PrintHook on_print_;
  GObjectPtr<GtkWidget> dialog_;  // the dialog while it is up
  // The engine's operation of the request the dialog answers.
  GObjectPtr<WebKitPrintOperation> operation_;
  // The dialog goes because the page changed, not by the user's hand.
  bool closing_for_page_ = false;
  std::optional<Clock::time_point> dismissed_at_;
  // The user's last choices, offered again by the next dialog.
  GObjectPtr<GtkPrintSettings> settings_;
  GObjectPtr<GtkPageSetup> page_setup_;
};

}  // namespace platform::gtk
