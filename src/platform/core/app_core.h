// The shared state behind every ApplicationHandle. Private to the platform layer.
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

namespace platform {

class WindowCore {
 public:
  WindowCore(std::string label, std::weak_ptr<AppCore> app)
      : label_(std::move(label)), app_(std::move(app)) {}

  const std::string& label() const { return label_; }
  // The application the window belongs to; nothing once the application is gone.
  std::optional<ApplicationHandle> app() const;

  // Main thread only. Null once the window was closed.
  backend::WindowImpl* impl() const { return impl_.get(); }
  void attach(std::unique_ptr<backend::WindowImpl> impl) { impl_ = std::move(impl); }
  std::unique_ptr<backend::WindowImpl> detach() { return std::move(impl_); }

 private:
  std::string label_;
  std::weak_ptr<AppCore> app_;
  std::unique_ptr<backend::WindowImpl> impl_;
};

class AppCore {
 public:
  std::thread::id main_thread;
  std::unique_ptr<backend::EventLoop> loop;
  GeneratedContext context;
  AppPaths paths;
  std::unique_ptr<AsyncRuntime> runtime;
  SetupHook setup;
  std::vector<MenuListener> menu_listeners;
  std::optional<Menu> menu;  // main thread only
  std::atomic<bool> exiting{false};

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

// Forgets a closed window and lets the services know. Main thread only.
void forget_window(const ApplicationHandle& app, const std::shared_ptr<WindowCore>& window);

}  // namespace platform
