// The application: builder, services, event loop, window registry, application events and the
// shared asynchronous runtime. One `AppCore` exists per run; `ApplicationHandle` is a cheap shared
// clone of it that closures, tasks and threads keep.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/backend.h"
#include "platform/context.h"
#include "platform/exit_hold.h"
#include "platform/menu.h"
#include "platform/result.h"
#include "platform/window.h"

namespace platform {

class AppCore;
class ApplicationHandle;
struct CoreAccess;

enum class WindowEvent { moved, resized, state_changed, destroyed };

// A service of the framework. Services are initialised in registration order when the application
// is built, see each window as it is created, and do their exit work in registration order when
// the application quits.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  virtual Result<void> initialize(const ApplicationHandle& app) = 0;
  virtual void on_window_created(const ApplicationHandle& /*app*/, const AppWindow& /*window*/) {}
  virtual void on_window_event(const AppWindow& /*window*/, WindowEvent /*event*/) {}
  virtual void on_exit(const ApplicationHandle& /*app*/) {}
  // The commands pages may call on the service, once the command grants let the call through.
  virtual bool has_command(std::string_view /*command*/) const { return false; }
  virtual Result<nlohmann::json> invoke_command(const ApplicationHandle& /*app*/,
                                                std::string_view command,
                                                const nlohmann::json& /*args*/) {
    return make_error(ErrorKind::not_found, "no command " + std::string(command));
  }
};

using SetupHook = std::function<Result<void>(const ApplicationHandle&)>;
using MenuListener = std::function<void(const ApplicationHandle&, const MenuEvent&)>;
using EventHandler = std::function<void(const std::string& payload)>;
using ListenerId = std::uint64_t;

class AppBuilder {
 public:
  AppBuilder();
  // Adds a service; one already registered under the same name is replaced in its place.
  AppBuilder& builder_add_plugin(std::unique_ptr<Plugin> plugin);
  // Replaces the default setup hook, which is dropped without being called.
  AppBuilder& setup(SetupHook hook);
  AppBuilder& on_menu_event(MenuListener listener);

  std::vector<std::string> plugin_names() const;

 private:
  friend Result<class App> build_app(AppBuilder builder, GeneratedContext context,
                                     BackendPtr backend);
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupHook setup_;
  std::vector<MenuListener> menu_listeners_;
};

// The per-application directories, named after the configuration's identifier.
struct AppPaths {
  std::filesystem::path config_dir;
  std::filesystem::path cache_dir;  // only what can be thrown away and fetched again
  std::filesystem::path data_dir;   // what the user would lose: website data, cookies
};

class WeakAppHandle;

class ApplicationHandle {
 public:
  ApplicationHandle clone_app_handle() const { return *this; }
  // A handle that does not keep the application alive: for what the application itself owns
  // (its services, windows and their callbacks), which would otherwise keep it forever.
  WeakAppHandle downgrade() const;

  const GeneratedContext& context() const;
  const AppConfiguration& config() const;
  const AppPaths& paths() const;

  // Runs `task` on the main thread: at once when called there, queued in order otherwise. An error
  // once the event loop has ended; the task is then destroyed without running.
  Result<void> run_on_main_thread(std::function<void()> task) const;
  Result<void> post_to_main_thread(std::function<void()> task) const {
    return run_on_main_thread(std::move(task));
  }
  bool is_main_thread() const;

  // Runs `task` on a worker thread of the shared runtime (threads named "async_worker").
  Result<void> spawn_async_task(std::function<void()> task) const;

  std::optional<AppWindow> window_by_label(std::string_view label) const;

  ListenerId listen_event(std::string event, EventHandler handler) const;
  void unlisten_event(ListenerId id) const;
  // Delivers `payload` to every listener of `event` on the main thread.
  Result<void> emit_event(std::string_view event, const std::string& payload) const;

  // Adds a service to the running application; its set-up runs at once.
  Result<void> app_add_plugin(std::unique_ptr<Plugin> plugin) const;
  Plugin* plugin_by_name(std::string_view name) const;
  template <class T>
  T* plugin_state(std::string_view name) const {
    return dynamic_cast<T*>(plugin_by_name(name));
  }

  // Installs the application menu; gives back the one it replaced.
  Result<std::optional<Menu>> set_app_menu(Menu menu) const;
  void dispatch_menu_event(const MenuEvent& event) const;

  // Asks the application to quit: services do their exit work, windows close, the loop ends.
  void exit(int status) const;

  // Work the quit is to wait for (a bounded time) while the returned hold lives. An error once a
  // quit is under way: work begun then would only be cut off.
  Result<ExitHold> hold_exit() const;

 private:
  friend struct CoreAccess;
  explicit ApplicationHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
  std::shared_ptr<AppCore> core_;
};

class WeakAppHandle {
 public:
  WeakAppHandle() = default;
  // The application while it still exists.
  std::optional<ApplicationHandle> lock() const;

 private:
  friend class ApplicationHandle;
  explicit WeakAppHandle(std::weak_ptr<AppCore> core) : core_(std::move(core)) {}
  std::weak_ptr<AppCore> core_;
};

inline ApplicationHandle clone_app_handle(const ApplicationHandle& app) {
  return app.clone_app_handle();
}

bool is_valid_event_name(std::string_view name);

class App {
 public:
  explicit App(ApplicationHandle handle) : handle_(std::move(handle)) {}
  const ApplicationHandle& handle() const { return handle_; }

  // Runs the event loop until the application quits and returns its exit status. The setup hook
  // runs on the loop's first turn; a failing hook is fatal.
  int run();

  // The two halves of `run` around the loop, for backends whose loop a test drives by hand:
  // `ready` queues the setup hook; `shutdown` stops the runtime and drops windows, listeners and
  // services, which breaks the cycles between them and the handles they hold.
  void ready();
  void shutdown();

 private:
  ApplicationHandle handle_;
};

// Opens `backend`'s event loop on this (the main) thread, starts the shared runtime and
// initialises the services in registration order. The application keeps the backend.
Result<App> build_app(AppBuilder builder, GeneratedContext context, BackendPtr backend);

// Runs the loop and ends the process with its exit status.
[[noreturn]] void run_app(App app, const std::function<void(int)>& on_run_event);

}  // namespace platform
