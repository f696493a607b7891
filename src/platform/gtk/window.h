// A GtkWindow holding the menu bar and one WebKitWebView, as a backend window.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <optional>

#include "core/backend.h"
#include "gobject.h"

namespace platform::gtk {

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
  void set_decorations(bool on) override;
  void set_outer_position(PhysicalPosition position) override;
  void set_inner_size(PhysicalSize size) override;
  void center() override;
  void close() override;
  Result<void> evaluate_script(const std::string& script) override;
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
  void* native_handle() const override;

  GtkWindow* gtk_window() const { return window_.get(); }
  GtkBox* box() const { return box_; }
  WebKitWebView* web_view() const { return view_.get(); }
  // GTK destroyed the window; the object lives on until the core lets go of it.
  bool destroyed() const { return destroyed_; }
  // The user asked to close the window; the core decides what happens.
  void request_close();
  void toggle_maximized();
  void toggle_fullscreen();
  // Hiding the application remembers which windows it took away, so showing the application
  // brings back those and leaves a window hidden on its own as it is.
  void hide_with_application();
  void show_with_application();

 private:
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, GtkWindowImpl* self);
  static void on_destroy(GtkWidget* widget, GtkWindowImpl* self);
  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, GtkWindowImpl* self);
  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event,
                                  GtkWindowImpl* self);
  static gboolean on_map(GtkWidget* widget, GdkEvent* event, GtkWindowImpl* self);
  void emit(WindowEvent event) const;
  int scale() const;
  void fit_page_size();
  void centre_once_framed(int width, int height);

  backend::WindowCallbacks callbacks_;
  GObjectPtr<GtkWindow> window_;
  GtkBox* box_ = nullptr;  // owned by the window
  GObjectPtr<WebKitWebView> view_;
  std::unique_ptr<WebViewHooks> hooks_;
  std::unique_ptr<PageChannel> channel_;
  std::unique_ptr<WindowMenu> menu_;
  GdkWindowState window_state_ = GdkWindowState{};
  GdkRectangle geometry_{0, 0, 0, 0};
  struct PageSize {
    int width;
    int height;
  };
  // The web view's size from the window's configuration, until the window's own size is set.
  std::optional<PageSize> page_size_;
  bool destroyed_ = false;
  bool hidden_with_application_ = false;
  // Built centred and not placed since: the frame is centred once the window manager framed the
  // window at its whole size, menu bar included.
  bool centre_pending_ = false;
  bool framed_ = false;
};

}  // namespace platform::gtk
