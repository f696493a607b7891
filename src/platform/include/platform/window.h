// A window with its one web view, as the client sees it. Every operation that changes the window
// is posted to the main thread (it runs at once when called there); queries are main-thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "platform/url.h"

namespace platform {

class ApplicationHandle;

// A backend's own window object, for code that must talk to the toolkit directly (a dialog's
// parent, a test of the real backend). Portable code only passes it on; each backend defines it
// in its own header (`platform/gtk/native_window.h`, `platform/memory/memory_backend.h`), and a
// program links one backend.
struct NativeWindow;

struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

struct PhysicalPosition {
  int x = 0;
  int y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct PhysicalSize {
  unsigned width = 0;
  unsigned height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

// Where a window's first page comes from.
struct WebviewUrl {
  enum class Kind { app, external };
  Kind kind = Kind::app;
  std::string value;  // a path inside the embedded assets, or an absolute URL

  static WebviewUrl app(std::string path) { return {Kind::app, std::move(path)}; }
  static WebviewUrl external(std::string url) { return {Kind::external, std::move(url)}; }
};

enum class TitleBarStyle { visible, transparent, overlay };

struct InitializationScript {
  std::string source;
  bool main_frame_only = true;
};

// Answers a navigation of the web view: true loads it, false cancels it.
using NavigationHook = std::function<bool(const Url&)>;

// What the engine tells of how a main-frame navigation came about.
struct NavigationCause {
  // Started by a user gesture of the document that started it (a click on a link, a form sent
  // with a click, a script run by a click, and a server redirect of such a navigation).
  bool user_gesture = false;
};
using MainNavigationHook = std::function<bool(const Url&, const NavigationCause&)>;

// Tells whether the address of the page the web view shows may be handed a call.
using PageTest = std::function<bool(const Url&)>;

// A page asked for a new window, with a user gesture, for an http or https address. The web view
// opens no window and loads nothing for it; what happens is the hook's.
using NewWindowHook = std::function<void(const Url&)>;

// The user acted in the web view: a pointer press, or a press of a key that does something (not
// Escape, not a modifier on its own, not the key's auto-repeat). Reported before the page hears of
// the press.
using UserActionHook = std::function<void()>;

// A page of the web view asks to print; true lets the print dialog show.
using PrintHook = std::function<bool()>;

class AppWindow;

// A download of the web view, lent to the download hook for the duration of the call.
// requested: the web view is about to write `url` to `destination`, which the hook may change; on
//   entry it is the download folder joined with the name the download proposes. The answer true
//   lets the download go on to `destination` as it then stands, false cancels it. A hook that has
//   made `destination` itself (an empty file of its own) sets `destination_made`: the web view
//   then writes into that file rather than look for a free name beside it.
// finished: a download the hook let go on has ended; `path` is where it was written and `success`
//   is false when it failed. The answer is not used.
struct DownloadEvent {
  enum class Kind { requested, finished };
  Kind kind = Kind::requested;
  Url url;
  std::filesystem::path destination;
  bool destination_made = false;
  std::optional<std::filesystem::path> path;
  bool success = false;
};
using DownloadHook = std::function<bool(const AppWindow& webview, DownloadEvent& event)>;

struct WindowConfig {
  std::string label;
  WebviewUrl url;
  std::string title;
  std::optional<LogicalSize> inner_size;
  std::optional<LogicalSize> min_inner_size;
  bool resizable = true;
  bool centered = false;
  bool visible = true;
  bool decorations = true;
  TitleBarStyle title_bar_style = TitleBarStyle::visible;
  std::vector<InitializationScript> scripts;
  MainNavigationHook on_navigation;
  // Answers a sub-frame's navigation, and first every navigation whose frame the engine has not
  // told yet: true loads it in whichever frame asked; false cancels it silently in a sub-frame
  // and puts it to `on_navigation` in the main frame. So it must be false for every address that
  // `on_navigation` would not load. Without it every navigation goes to `on_navigation`.
  NavigationHook on_frame_navigation;
  NewWindowHook on_new_window;
  DownloadHook on_download;
  UserActionHook on_user_action;
  // Without it every print request may show the dialog.
  PrintHook on_print;
};

class WindowCore;
struct CoreAccess;

// A cheap shared reference to a window. It stays valid after the window was closed; operations
// on a closed window return a not_found error.
class AppWindow {
 public:
  const std::string& label() const;
  // The application the window belongs to; nothing once the application is gone.
  std::optional<ApplicationHandle> app_handle() const;

  Result<void> unminimize_window() const;
  Result<void> show_window() const;
  Result<void> hide_window() const;
  Result<void> focus_window() const;
  Result<void> set_fullscreen(bool on) const;
  Result<void> set_maximized(bool on) const;
  Result<void> unmaximize_window() const { return set_maximized(false); }
  // Full screen and zoom are the window manager's to apply, on a later turn of the loop. `then`
  // runs on a later turn once it has applied every such change asked so far and given the window
  // its new geometry, or after a bounded wait when it does not answer; never once the window
  // closed first.
  Result<void> after_state_changes(std::function<void(const AppWindow&)> then) const;
  Result<void> set_decorations(bool on) const;
  Result<void> set_outer_position(PhysicalPosition position) const;
  Result<void> set_inner_size(PhysicalSize size) const;
  Result<void> center_window() const;
  Result<void> close_window() const;

  // Fire and forget: the script's value and any exception are dropped.
  Result<void> evaluate_script(std::string script) const;
  // Like evaluate_script, but in the client's own script world of the page's top document, and
  // only when the address the web view shows passes `accept`; the test and the evaluation are one
  // step on the main thread, so no navigation of the client's own comes between them. Otherwise
  // nothing happens. The world shares the document with the page, not its script globals: nothing
  // the page defines or replaces reaches the script, and none of the script's names reach the page.
  // The engine may still commit a navigation of the page before the script runs: a script for one
  // origin checks the document's origin itself.
  Result<void> evaluate_isolated_script_on_page(PageTest accept, std::string script) const;
  Result<void> navigate_webview(const Url& url) const;
  Result<void> reload_webview() const;

  // Queries; main thread only.
  Result<bool> is_fullscreen() const;
  Result<bool> is_maximized() const;
  Result<bool> is_minimized() const;
  Result<bool> is_visible() const;
  Result<bool> is_decorated() const;
  Result<PhysicalPosition> outer_position() const;
  Result<PhysicalSize> outer_size() const;
  Result<PhysicalSize> inner_size() const;
  Result<double> scale_factor() const;
  Result<std::optional<std::string>> current_url() const;
  // The backend's window object for code that must talk to it directly (a dialog's parent).
  Result<const NativeWindow*> native_handle() const;

 private:
  friend struct CoreAccess;
  explicit AppWindow(std::shared_ptr<WindowCore> core) : core_(std::move(core)) {}
  std::shared_ptr<WindowCore> core_;
};

// Collects a window's settings; `build_webview_window` creates it.
class WindowBuilder {
 public:
  WindowBuilder(std::string label, WebviewUrl url);
  WindowBuilder& title(std::string title);
  WindowBuilder& inner_size(double width, double height);
  WindowBuilder& min_inner_size(double width, double height);
  WindowBuilder& resizable(bool on);
  WindowBuilder& center();
  WindowBuilder& visible(bool on);
  WindowBuilder& title_bar_style(TitleBarStyle style);
  WindowBuilder& add_initialization_script(std::string source);
  WindowBuilder& on_navigation(MainNavigationHook hook);
  // For a policy that does not ask how the navigation came about.
  WindowBuilder& on_navigation(NavigationHook hook);
  WindowBuilder& on_frame_navigation(NavigationHook hook);
  WindowBuilder& on_new_window(NewWindowHook hook);
  WindowBuilder& on_download(DownloadHook hook);
  WindowBuilder& on_user_action(UserActionHook hook);
  WindowBuilder& on_print(PrintHook hook);

  const WindowConfig& config() const { return config_; }
  WindowConfig take_config() && { return std::move(config_); }

 private:
  WindowConfig config_;
};

inline WindowBuilder window_builder_defaults(std::string label, WebviewUrl url) {
  return WindowBuilder(std::move(label), std::move(url));
}

// Creates the window on the main thread and runs every service's window hook on it. A second
// window with a label in use is an error.
Result<AppWindow> build_webview_window(const ApplicationHandle& app, WindowBuilder builder);

}  // namespace platform
