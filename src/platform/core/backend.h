// The contract between the portable platform core and a backend (`gtk` for the client, `memory`
// for the tests of client logic). A binary picks its backend by handing one to `build_app`; the
// core keeps it for the life of the application and is its only caller.
//
// Adding an operation: one virtual in `Backend` (or `WindowImpl` for something a window does),
// one implementation in each backend, and the public operation in the core that checks the
// shared rules (main thread, closed window, arguments) before it calls the backend.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.h"
#include "platform/backend.h"
#include "platform/dialog.h"
#include "platform/hotkey.h"
#include "platform/menu.h"
#include "platform/monitor.h"
#include "platform/result.h"
#include "platform/window.h"

namespace platform::backend {

class EventLoop {
 public:
  virtual ~EventLoop() = default;
  virtual bool is_main_thread() const = 0;
  // Thread-safe. Queues `task` for the main thread in order; false (and `task` destroyed) once the
  // loop has been asked to quit.
  virtual bool post(std::function<void()> task) = 0;
  // Blocks on the main thread until `quit`; returns the status given to it.
  virtual int run() = 0;
  virtual void quit(int status) = 0;
  // Main thread only. Refuses later posts and destroys the tasks not yet run: a task queued for a
  // loop that never runs again would keep what it holds, the application included, for ever.
  virtual void close() = 0;
  // The system asks the application to quit (a terminate signal, the session ending); the core
  // answers with its ordinary exit, so services still save their state.
  virtual void set_quit_request_handler(std::function<void()> handler) = 0;
};

// A menu as a backend renders it, shared by every window that shows it.
class RenderedMenu {
 public:
  virtual ~RenderedMenu() = default;
};

// What a backend window reports back to the core.
struct WindowCallbacks {
  std::function<void(WindowEvent)> on_event;
  // The user asked to close the window (title-bar button, Close Window item).
  std::function<void()> on_close_requested;
  // A page of the window sent a command call through the page channel: `page_url` is the address
  // of the document that sent it, as the channel vouches for it, and `message` the call's JSON
  // text. The answer settles the page's promise.
  std::function<Result<nlohmann::json>(std::string_view page_url, std::string_view message)>
      on_page_message;
  // The window's download hook with the window bound; empty when the window has none, and then
  // every download is cancelled. A backend reports `finished` only for downloads it let go on.
  std::function<bool(DownloadEvent&)> on_download;
};

// Everything a backend needs to make a window. The core has already checked the label and
// computed the first address and its origin, so the backends cannot disagree on them.
struct NewWindow {
  const WindowConfig& config;
  std::string initial_uri;
  // The origin the application protocol answers this window's requests with
  // (Access-Control-Allow-Origin).
  std::string initial_origin;
  std::shared_ptr<const RenderedMenu> menu;  // null: no menu yet
  WindowCallbacks callbacks;
  std::optional<Image> icon;  // the configuration's window icon
};

// The address a window's first page is loaded from: an app path under the application protocol
// (leading slashes dropped), or the external URL as given.
std::string initial_uri(const WebviewUrl& url);
// The origin of that address.
std::string initial_origin(const WebviewUrl& url);

// The Hide item as a backend's menu acts on it: every open window of `app` hides with the
// application. Main thread only.
void hide_application(const ApplicationHandle& app);

// A backend window. The core calls it on the main thread only, and never after `close` or after
// the window reported `WindowEvent::destroyed`: it detaches the window first.
class WindowImpl {
 public:
  virtual ~WindowImpl() = default;
  virtual void unminimize() = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void focus() = 0;
  virtual void set_fullscreen(bool on) = 0;
  virtual void set_maximized(bool on) = 0;
  // Calls `then` once the full-screen and zoom changes asked so far are applied (at once when none
  // is outstanding); dropped with the window.
  virtual void when_state_applied(std::function<void()> then) = 0;
  virtual void set_decorations(bool on) = 0;
  virtual void set_outer_position(PhysicalPosition position) = 0;
  virtual void set_inner_size(PhysicalSize size) = 0;
  virtual void center() = 0;
  virtual void close() = 0;
  virtual Result<void> evaluate_script(const std::string& script) = 0;
  // In the top document, in a script world of the client's own (see AppWindow).
  virtual Result<void> evaluate_isolated_script(const std::string& script) = 0;
  virtual Result<void> navigate(const std::string& url) = 0;
  virtual Result<void> reload() = 0;
  // Renders `menu` in the window, replacing what was there.
  virtual void set_menu(std::shared_ptr<const RenderedMenu> menu) = 0;

  virtual bool is_fullscreen() const = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_decorated() const = 0;
  virtual PhysicalPosition outer_position() const = 0;
  virtual PhysicalSize outer_size() const = 0;
  virtual PhysicalSize inner_size() const = 0;
  virtual double scale_factor() const = 0;
  virtual std::optional<std::string> current_url() const = 0;
  virtual const NativeWindow* native_handle() const = 0;
  // Hiding the application (the Hide item) takes away the window if it is shown; showing the
  // application brings back the windows hiding it took away and leaves a window hidden on its own
  // as it is. The core walks its windows; each window remembers whether hiding took it.
  virtual void hide_with_application() = 0;
  virtual void show_with_application() = 0;
};

}  // namespace platform::backend

namespace platform {

// One backend serves one application at a time. Every operation but `make_event_loop` is made on
// the main thread, and both backends assert it.
class Backend {
 public:
  virtual ~Backend() = default;

  // Called once on the main thread by `build_app`.
  virtual Result<std::unique_ptr<backend::EventLoop>> make_event_loop(
      const GeneratedContext& context) = 0;

  // The window shows `spec.initial_uri` (app paths are served by `serve_app_asset`).
  virtual Result<std::unique_ptr<backend::WindowImpl>> create_window(const ApplicationHandle& app,
                                                                     backend::NewWindow spec) = 0;

  // Activations of own items reach `app.dispatch_menu_event`; standard items act natively.
  virtual Result<std::shared_ptr<const backend::RenderedMenu>> render_menu(
      const ApplicationHandle& app, const Menu& menu) = 0;

  // `on_event` runs on the main thread for each press and release.
  virtual Result<void> register_hot_key(const ApplicationHandle& app, const HotKeyBinding& binding,
                                        std::function<void(ShortcutState)> on_event) = 0;
  // A not_found error for a key that is not registered.
  virtual Result<void> unregister_hot_key(const HotKeyBinding& binding) = 0;

  // The dialog service's windows. Both are shown without blocking; `parent` is the native handle
  // of the parent window, or null.
  virtual void show_message_dialog(const ApplicationHandle& app,
                                   const MessageDialogRequest& request,
                                   const NativeWindow* parent) = 0;
  // `request.on_answer` runs once on the main thread, whatever ends the dialog.
  virtual void show_question_dialog(const ApplicationHandle& app, QuestionDialogRequest request,
                                    const NativeWindow* parent) = 0;
  // `on_answer` runs once on the main thread: with the chosen path, or with nothing when the
  // panel was dismissed or destroyed unanswered.
  virtual void show_save_panel(
      const ApplicationHandle& app, const SavePanelRequest& request, const NativeWindow* parent,
      std::function<void(std::optional<std::filesystem::path>)> on_answer) = 0;

  // Asked before the per-application directories are handed out; the memory backend can refuse
  // (a machine without a home directory).
  virtual Result<void> check_app_dir_lookup() { return success(); }
  // The pointer and the monitors, in physical pixels.
  virtual Result<PhysicalPoint> cursor_position() = 0;
  virtual Result<std::vector<MonitorInfo>> available_monitors() = 0;
  virtual Result<std::optional<MonitorInfo>> primary_monitor() = 0;
  // What showing the application needs beyond its windows, before the core brings those back
  // (`WindowImpl::show_with_application`); nothing on a desktop without application activation.
  virtual Result<void> show_application(const ApplicationHandle& /*app*/) { return success(); }
};

}  // namespace platform
