// The shared state behind every ApplicationHandle, and how the platform reaches it. Private to
// the platform layer: the client sees handles only.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/async_runtime.h"
#include "core/backend.h"
#include "platform/app.h"
#include "platform/exit_hold.h"

namespace platform {

class WindowCore {
 public:
  WindowCore(std::string label, WeakAppHandle app)
      : label_(std::move(label)), app_(std::move(app)) {}

  const std::string& label() const { return label_; }
  // The application the window belongs to; nothing once the application is gone.
  std::optional<ApplicationHandle> app() const { return app_.lock(); }

  // Main thread only. Null once the window was closed.
  backend::WindowImpl* impl() const { return impl_.get(); }
  void attach(std::unique_ptr<backend::WindowImpl> impl) { impl_ = std::move(impl); }
  std::unique_ptr<backend::WindowImpl> detach() { return std::move(impl_); }

 private:
  std::string label_;
  WeakAppHandle app_;
  std::unique_ptr<backend::WindowImpl> impl_;
};

// Who owns what: the application owns its backend, loop, runtime, services, listeners and the
// one registry of its windows; each window owns its backend implementation. Nothing here is
// reached through a global.
class AppCore {
 public:
  std::thread::id main_thread;
  BackendPtr backend;
  std::unique_ptr<backend::EventLoop> loop;
  // The services start before the loop exists (a second copy must hand over without a display),
  // and a worker of theirs may post before it does: `loop` is read off the main thread only once
  // this is set.
  std::atomic<bool> loop_ready{false};
  GeneratedContext context;
  AppPaths paths;
  std::unique_ptr<AsyncRuntime> runtime;
  SetupHook setup;
  std::vector<MenuListener> menu_listeners;
  std::optional<Menu> menu;                                    // main thread only
  std::shared_ptr<const backend::RenderedMenu> rendered_menu;  // main thread only
  std::atomic<bool> exiting{false};
  std::shared_ptr<ExitHolds> exit_holds = std::make_shared<ExitHolds>();

  std::mutex plugins_mutex;
  std::vector<std::unique_ptr<Plugin>> plugins;

  std::mutex windows_mutex;
  std::map<std::string, std::shared_ptr<WindowCore>, std::less<>> windows;

  struct Listener {
    std::string event;
    std::shared_ptr<EventHandler> handler;
  };
  std::mutex listeners_mutex;
  std::map<ListenerId, Listener> listeners;
  ListenerId next_listener = 1;

  std::vector<Plugin*> plugin_list();
  std::vector<std::shared_ptr<WindowCore>> window_list();
};

// The platform's way behind the handles it gives out.
struct CoreAccess {
  static AppCore& core(const ApplicationHandle& app) { return *app.core_; }
  static const std::shared_ptr<AppCore>& shared(const ApplicationHandle& app) { return app.core_; }
  static ApplicationHandle handle(std::shared_ptr<AppCore> core) {
    return ApplicationHandle(std::move(core));
  }
  static const std::shared_ptr<WindowCore>& core(const AppWindow& window) { return window.core_; }
  static AppWindow window(std::shared_ptr<WindowCore> core) { return AppWindow(std::move(core)); }
};

inline AppCore& core_of(const ApplicationHandle& app) {
  return CoreAccess::core(app);
}
inline WindowCore& core_of(const AppWindow& window) {
  return *CoreAccess::core(window);
}
inline Backend& backend_of(const ApplicationHandle& app) {
  return *core_of(app).backend;
}

// Forgets a closed window and lets the services know. Main thread only.
void forget_window(const ApplicationHandle& app, const std::shared_ptr<WindowCore>& window);

}  // namespace platform
