// A GtkWindow holding the menu bar and one WebKitWebView, as a backend window.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/backend.h"
#include "gobject.h"
#include "platform/gtk/native_window.h"
#include "state_change.h"

namespace platform::gtk {

class DragRegion;
class PageChannel;
class WebViewHooks;
class WindowMenu;
struct InstalledMenu;

class GtkWindowImpl final : public backend::WindowImpl {
 public:
  GtkWindowImpl(WebKitWebContext* context, backend::NewWindow spec);
  ~GtkWindowImpl() override;
  GtkWindowImpl(const GtkWindowImpl&) = delete;
  GtkWindowImpl& operator=(const GtkWindowImpl&) = delete;

  void unminimize() override;
  void show() override;
  void hide() override;
  void focus() override;
  void set_fullscreen(bool on) override;
  void set_maximized(bool on) override;
  void when_state_applied(std::function<void()> then) override;
  void set_decorations(bool on) override;
  void set_outer_position(PhysicalPosition position) override;
  void set_inner_size(PhysicalSize size) override;
  void center() override;
  void close() override;
  Result<void> evaluate_script(const std::string& script) override;
  Result<void> evaluate_isolated_script(const std::string& script) override;
  Result<void> navigate(const std::string& url) override;
  Result<void> reload() override;
  void set_menu(std::shared_ptr<const backend::RenderedMenu> menu) override;

  bool is_fullscreen() const override;
  bool is_maximized() const override;
  bool is_minimized() const override;
  bool is_visible() const override;
  bool is_decorated() const override;
  PhysicalPosition outer_position() const override;
  PhysicalSize outer_size() const override;
  PhysicalSize inner_size() const override;
  double scale_factor() const override;
  std::optional<std::string> current_url() const override;
  const NativeWindow* native_handle() const override;
  // Hiding the application remembers which windows it took away, so showing the application
  // brings back those and leaves a window hidden on its own as it is.
  void hide_with_application() override;
  void show_with_application() override;

  GtkWindow* gtk_window() const { return window_.get(); }
  GtkBox* box() const { return box_; }
  WebKitWebView* web_view() const { return view_.get(); }
  // GTK destroyed the window; the object lives on until the core lets go of it.
  bool destroyed() const { return destroyed_; }
  // The user asked to close the window; the core decides what happens.
  void request_close();
  void toggle_maximized();
  void toggle_fullscreen();

 private:
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, GtkWindowImpl* self);
  static void on_destroy(GtkWidget* widget, GtkWindowImpl* self);
  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, GtkWindowImpl* self);
  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event,
                                  GtkWindowImpl* self);
  static gboolean on_state_poll(GtkWindowImpl* self);
  static gboolean on_map(GtkWidget* widget, GdkEvent* event, GtkWindowImpl* self);
  void emit(WindowEvent event) const;
  void expect_state(GdkWindowState flag, bool on);
  WindowNow window_now() const;
  void finish_state_change();
  int scale() const;
  void fit_page_size();
  void place_once_framed(int width, int height);
  void place_frame(bool centre);
  struct FrameFit {
    PhysicalSize inner;
    PhysicalPosition corner;
    bool shrunk;     // `inner` is smaller than the size it was worked out for
    bool placed;     // the frame's corner is `corner` already
    bool described;  // the frame read was at least the window's size
  };
  std::optional<FrameFit> fit_frame(bool centre, PhysicalSize inner, bool shrink) const;
  static gboolean on_fit_check(GtkWindowImpl* self);
  gboolean end_fit();
  void drop_fit();

  backend::WindowCallbacks callbacks_;
  GObjectPtr<GtkWindow> window_;
  GtkBox* box_ = nullptr;  // owned by the window
  GObjectPtr<WebKitWebView> view_;
  std::unique_ptr<WebViewHooks> hooks_;
  std::unique_ptr<PageChannel> channel_;
  std::unique_ptr<WindowMenu> menu_;
  std::unique_ptr<DragRegion> drag_region_;
  GdkWindowState window_state_ = GdkWindowState{};
  // Full-screen and zoom changes asked of the window manager and not yet seen applied.
  StateChanges state_changes_;
  std::vector<std::function<void()>> state_waiters_;
  std::chrono::steady_clock::time_point state_wait_end_;
  TimeoutSource state_wait_;
  GdkRectangle geometry_{0, 0, 0, 0};
  struct PageSize {
    int width;
    int height;
  };
  // The web view's size from the window's configuration, until the window's own size is set.
  std::optional<PageSize> page_size_;
  bool destroyed_ = false;
  bool hidden_with_application_ = false;
  NativeWindow native_;
  // What is still to be done once the window manager framed the window at its whole size, menu
  // bar included: centre the frame (built centred, or asked to centre before it was framed), or
  // keep it where it was put; either way a built size its monitor cannot hold is shrunk.
  enum class Placement { none, keep, centre };
  Placement placement_ = Placement::none;
  bool framed_ = false;
  // The frame's fit, checked until a shrunk frame stands on the work area.
  struct Fit {
    bool centre;
    bool shrink;          // the size may shrink to the work area
    bool shrunk = false;  // a shrink was asked
    int checks = 0;
  };
  static constexpr unsigned FIT_CHECK_MS = 100;
  static constexpr int FIT_CHECKS = 50;
  std::optional<Fit> fit_;
  TimeoutSource fit_check_;
};

}  // namespace platform::gtk
