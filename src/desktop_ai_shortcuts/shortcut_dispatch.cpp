#include "ostrevan/desktop_ai_shortcuts/shortcut_dispatch.h"

#include "ostrevan/app_page/app_page.h"
#include "ostrevan/app_page/page_call.h"
#include "ostrevan/config/main_window.h"
#include "platform/url.h"

namespace ostrevan::shortcuts {
namespace {

// Asks to leave full screen and zoom; true when anything was asked. A window manager may hide the
// zoom of a window in full screen (openbox reports it only once the window leaves full screen),
// so a window in full screen is asked to leave both, in that order; a window that is not zoomed
// stays as it is.
bool leave_full_screen_and_zoom(const platform::AppWindow& window) {
  auto fullscreen = window.is_fullscreen();
  const bool in_full_screen = fullscreen && fullscreen.value();
  bool asked = in_full_screen && window.set_fullscreen(false).ok();
  auto maximized = window.is_maximized();
  if (in_full_screen || (maximized && maximized.value())) {
    asked = window.unmaximize_window().ok() || asked;
  }
  return asked;
}

void centre_on_monitor(const platform::AppWindow& window, const platform::WorkArea& area) {
  if (auto size = window.outer_size()) {
    (void)window.set_outer_position(centre_in_work_area(area, size.value()));
  }
}

void send_request(const platform::AppWindow& window, DesktopShortcutKind kind) {
  const std::uint64_t id = desktop_shortcut_counter.fetch_add(1, std::memory_order_relaxed);
  const std::uint64_t at = epoch_milliseconds(std::chrono::system_clock::now());
  // The page may have changed since it was judged: the call itself goes to an app page only.
  (void)app_page::call_app_page(window, DESKTOP_SHORTCUT_FUNCTION,
                                desktop_shortcut_request_json(at, id, kind));
}

// Centres (when the monitor is known), raises and, on a trusted page, sends: the steps after the
// window has left full screen and zoom.
void centre_raise_and_send(const platform::ApplicationHandle& app,
                           const platform::AppWindow& window,
                           const std::optional<platform::WorkArea>& area, bool trusted,
                           DesktopShortcutKind kind) {
  if (area) centre_on_monitor(window, *area);
  (void)platform::show_application(app);
  (void)window.show_window();
  (void)window.focus_window();
  if (trusted) send_request(window, kind);
}

}  // namespace

bool is_trusted_page_url(std::string_view url) {
  auto parsed = platform::parse_url(url);
  return parsed && app_page::is_app_page(parsed.value());
}

bool is_trusted_page_url(const platform::AppWindow& window) {
  auto url = window.current_url();
  return url && url.value() && is_trusted_page_url(*url.value());
}

void dispatch_desktop_shortcut(const platform::ApplicationHandle& app,
                               const std::optional<platform::MonitorInfo>& monitor,
                               DesktopShortcutKind kind) {
  auto window = app.window_by_label(config::MAIN_WINDOW_LABEL);
  if (!window) return;
  // The page is judged before the window is touched, so what it shows while the window comes
  // forward cannot change the answer.
  const bool trusted = is_trusted_page_url(*window);
  (void)window->unminimize_window();
  // Without a monitor a window in full screen or zoomed stays so, where it is.
  if (!monitor) {
    centre_raise_and_send(app, *window, std::nullopt, trusted, kind);
    return;
  }
  const platform::WorkArea area = monitor->work_area;
  if (!leave_full_screen_and_zoom(*window)) {
    centre_raise_and_send(app, *window, area, trusted, kind);
    return;
  }
  // Until the window manager has applied both changes the window still reports the size of the
  // full screen or of the zoom, which would centre it to the work area's corner: the rest waits
  // for the size it returns to. A window that closes meanwhile ends the press.
  auto rest = [weak_app = app.downgrade(), area, trusted, kind](const platform::AppWindow& later) {
    if (auto later_app = weak_app.lock()) {
      centre_raise_and_send(*later_app, later, area, trusted, kind);
    }
  };
  if (!window->after_state_changes(rest)) rest(*window);
}

}  // namespace ostrevan::shortcuts
