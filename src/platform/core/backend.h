// What each backend provides to the portable platform core. Exactly one backend is linked into a
// binary: `gtk` for the client, `memory` for the tests of client logic.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.h"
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
  // loop has ended.
  virtual bool post(std::function<void()> task) = 0;
  // Blocks on the main thread until `quit`; returns the status given to it.
  virtual int run() = 0;
  virtual void quit(int status) = 0;
  // The system asks the application to quit (a terminate signal, the session ending); the core
  // answers with its ordinary exit, so services still save their state.
  virtual void set_quit_request_handler(std::function<void()> handler) = 0;
};

// Called once on the main thread by `build_app`.
Result<std::unique_ptr<EventLoop>> make_event_loop(const GeneratedContext& context);

// What a backend window reports back to the core.
struct WindowCallbacks {
  std::function<void(WindowEvent)> on_event;
  // The user asked to close the window (title-bar button, Close Window item).
  std::function<void()> on_close_requested;
};

class WindowImpl {
 public:
  virtual ~WindowImpl() = default;
  virtual void unminimize() = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void focus() = 0;
  virtual void set_fullscreen(bool on) = 0;
  virtual void set_maximized(bool on) = 0;
  virtual void set_decorations(bool on) = 0;
  virtual void set_outer_position(PhysicalPosition position) = 0;
  virtual void set_inner_size(PhysicalSize size) = 0;
  virtual void center() = 0;
  virtual void close() = 0;
  virtual Result<void> evaluate_script(const std::string& script) = 0;
  virtual Result<void> navigate(const std::string& url) = 0;
  virtual Result<void> reload() = 0;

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
  virtual void* native_handle() const = 0;
};

// Main thread only. The window shows `config.url` (app paths are served by `serve_app_asset`).
Result<std::unique_ptr<WindowImpl>> create_window(const ApplicationHandle& app,
                                                  const WindowConfig& config,
                                                  WindowCallbacks callbacks);

// Main thread only. Renders `menu` in every window, now and later. Activations reach
// `app.dispatch_menu_event` (own items) or act natively (standard items).
Result<void> install_menu(const ApplicationHandle& app, const Menu& menu);

// Main thread only. `on_event` runs on the main thread for each press and release.
Result<void> register_hot_key(const ApplicationHandle& app, const HotKeyBinding& binding,
                              std::function<void(ShortcutState)> on_event);
Result<void> unregister_hot_key(const ApplicationHandle& app, const HotKeyBinding& binding);

// Main thread only. Positions and sizes in physical pixels.
Result<PhysicalPoint> cursor_position(const ApplicationHandle& app);
Result<std::vector<MonitorInfo>> available_monitors(const ApplicationHandle& app);
Result<std::optional<MonitorInfo>> primary_monitor(const ApplicationHandle& app);
// Main thread only. Brings back the windows that hiding the application took away.
Result<void> show_application(const ApplicationHandle& app);

// Thread starts pass through here so the memory backend can refuse them.
Result<void> check_thread_start(std::string_view name);

// Starts an opener command detached (see `run_launcher`).
Result<void> launch_detached(const std::vector<std::string>& argv);

}  // namespace platform::backend
