#include "ostrevan/desktop_ai_shortcuts/shortcut_dispatch.h"

#include "ostrevan/app_page/app_page.h"
#include "ostrevan/app_page/page_call.h"
#include "ostrevan/config/main_window.h"
#include "platform/url.h"

namespace ostrevan::shortcuts {
namespace {

// Out of full screen and zoom, then centred in the work area of the monitor under the pointer.
void bring_to_monitor(const platform::AppWindow& window, const platform::MonitorInfo& monitor) {
  if (auto fullscreen = window.is_fullscreen(); fullscreen && fullscreen.value()) {
    (void)window.set_fullscreen(false);
  }
  if (auto maximized = window.is_maximized(); maximized && maximized.value()) {
    (void)window.unmaximize_window();
  }
  if (auto size = window.outer_size()) {
    (void)window.set_outer_position(centre_in_work_area(monitor.work_area, size.value()));
  }
}

void send_request(const platform::AppWindow& window, DesktopShortcutKind kind) {
  const std::uint64_t id = desktop_shortcut_counter.fetch_add(1, std::memory_order_relaxed);
  const std::uint64_t at = epoch_milliseconds(std::chrono::system_clock::now());
  // The page may have changed since it was judged: the call itself goes to an app page only.
  (void)app_page::call_app_page(window, DESKTOP_SHORTCUT_FUNCTION,
                                desktop_shortcut_request_json(at, id, kind));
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
  if (monitor) bring_to_monitor(*window, *monitor);
  (void)platform::show_application(app);
  (void)window->show_window();
  (void)window->focus_window();
  if (trusted) send_request(*window, kind);
}

}  // namespace ostrevan::shortcuts
