/*
 * Builds, runs and shuts down the application around one shared AppCore that every
 * ApplicationHandle points at. build_app fills the core, initialises the services in order,
 * creates the event loop and only then marks it ready. App::run posts the setup hook, runs the
 * loop, waits for exit holds and calls shutdown. Handles reach windows, listeners, services and
 * menus through the core, each list behind its own mutex, and pass work to the main thread by
 * posting to the loop. exit posts a task that closes the windows and quits the loop; shutdown then
 * stops the workers and clears the core.
 */
#include "platform/app.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "core/app_core.h"
#include "core/paths.h"
#include "platform/fatal.h"
#include "platform/threads.h"

namespace platform {

// The raw pointers are copied under the lock so callers can call into services without holding
// plugins_mutex. They stay valid only while the services remain in `plugins`.
std::vector<Plugin*> AppCore::plugin_list() {
  std::lock_guard lock(plugins_mutex);
  std::vector<Plugin*> list;
  list.reserve(plugins.size());
  for (const auto& plugin : plugins) list.push_back(plugin.get());
  return list;
}

// Shared pointers are copied, so each window outlives a later erase from the registry while the
// caller still uses it.
std::vector<std::shared_ptr<WindowCore>> AppCore::window_list() {
  std::lock_guard lock(windows_mutex);
  std::vector<std::shared_ptr<WindowCore>> list;
  list.reserve(windows.size());
  for (const auto& [label, window] : windows) list.push_back(window);
  return list;
}

// The default hook does nothing and succeeds, so an app built without setup still runs.
AppBuilder::AppBuilder() : setup_([](const ApplicationHandle&) { return success(); }) {}

// A plugin with the same name as an earlier one replaces it in that slot and keeps its
// registration position.
AppBuilder& AppBuilder::builder_add_plugin(std::unique_ptr<Plugin> plugin) {
  auto same_name = std::find_if(plugins_.begin(), plugins_.end(), [&](const auto& present) {
    return present->name() == plugin->name();
  });
  if (same_name != plugins_.end()) {
    *same_name = std::move(plugin);
  } else {
    plugins_.push_back(std::move(plugin));
  }
  return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

AppBuilder& AppBuilder::on_menu_event(MenuListener listener) {
  menu_listeners_.push_back(std::move(listener));
  return *this;
}

std::vector<std::string> AppBuilder::plugin_names() const {
  std::vector<std::string> names;
  for (const auto& plugin : plugins_) names.emplace_back(plugin->name());
  return names;
}

WeakAppHandle ApplicationHandle::downgrade() const {
  return WeakAppHandle(core_);
}

// Yields a handle only while some strong handle still owns the core.
std::optional<ApplicationHandle> WeakAppHandle::lock() const {
  if (auto core = core_.lock()) return CoreAccess::handle(std::move(core));
  return std::nullopt;
}

const GeneratedContext& ApplicationHandle::context() const {
  return core_->context;
}
const AppConfiguration& ApplicationHandle::config() const {
  return core_->context.config;
}
const AppPaths& ApplicationHandle::paths() const {
  return core_->paths;
}

bool ApplicationHandle::is_main_thread() const {
  return std::this_thread::get_id() == core_->main_thread;
}

// On the main thread the task runs at once, before this returns; from any other thread it is
// queued for a later turn of the loop.
Result<void> ApplicationHandle::run_on_main_thread(std::function<void()> task) const {
  if (is_main_thread()) {
    task();
    return success();
  }
  // The acquire load pairs with the release store in build_app, so `loop` is set whenever the flag
  // reads true.
  if (!core_->loop_ready.load(std::memory_order_acquire) || !core_->loop->post(std::move(task))) {
    return make_error(ErrorKind::not_ready, "the event loop is not running");
  }
  return success();
}

Result<void> ApplicationHandle::spawn_async_task(std::function<void()> task) const {
  if (!core_->runtime->spawn(std::move(task))) {
    return make_error(ErrorKind::not_ready, "the async runtime has stopped");
  }
  return success();
}

std::optional<AppWindow> ApplicationHandle::window_by_label(std::string_view label) const {
  std::lock_guard lock(core_->windows_mutex);
  auto found = core_->windows.find(label);
  if (found == core_->windows.end()) return std::nullopt;
  return CoreAccess::window(found->second);
}

ListenerId ApplicationHandle::listen_event(std::string event, EventHandler handler) const {
  std::lock_guard lock(core_->listeners_mutex);
  // Ids start at 1 and only grow, so a removed id is not handed out again while the counter grows.
  ListenerId id = core_->next_listener++;
  core_->listeners.emplace(
      id, AppCore::Listener{std::move(event), std::make_shared<EventHandler>(std::move(handler))});
  return id;
}

void ApplicationHandle::unlisten_event(ListenerId id) const {
  std::lock_guard lock(core_->listeners_mutex);
  core_->listeners.erase(id);
}

Result<void> ApplicationHandle::emit_event(std::string_view event,
                                           const std::string& payload) const {
  if (!is_valid_event_name(event)) {
    return make_error(ErrorKind::invalid_input, "invalid event name: " + std::string(event));
  }
  // Handlers are copied out under the lock and run outside it, so a handler may listen or unlisten
  // without deadlock. The shared_ptr keeps a handler alive even if it is unlistened in the
  // meantime.
  std::vector<std::shared_ptr<EventHandler>> handlers;
  {
    std::lock_guard lock(core_->listeners_mutex);
    for (const auto& [id, listener] : core_->listeners) {
      if (listener.event == event) handlers.push_back(listener.handler);
    }
  }
  for (auto& handler : handlers) {
    // Each task captures its own copy of the payload.
    auto posted = run_on_main_thread([handler, payload] { (*handler)(payload); });
    // When a post fails, later handlers are skipped, though earlier ones may already have run or
    // been queued.
    if (!posted) return posted;
  }
  return success();
}

Result<void> ApplicationHandle::app_add_plugin(std::unique_ptr<Plugin> plugin) const {
  if (!is_main_thread()) {
    return make_error(ErrorKind::not_ready, "services are added on the main thread");
  }
  if (plugin_by_name(plugin->name()) != nullptr) {
    return make_error(ErrorKind::invalid_input,
                      "a service named " + std::string(plugin->name()) + " is already running");
  }
  // Only a service that initialises successfully joins the list. The lock is taken after
  // initialize, so initialize may itself call plugin_by_name without deadlocking.
  if (auto initialized = plugin->initialize(*this); !initialized) return initialized;
  std::lock_guard lock(core_->plugins_mutex);
  core_->plugins.push_back(std::move(plugin));
  return success();
}

Plugin* ApplicationHandle::plugin_by_name(std::string_view name) const {
  std::lock_guard lock(core_->plugins_mutex);
  for (const auto& plugin : core_->plugins) {
    if (plugin->name() == name) return plugin.get();
  }
  return nullptr;
}

Result<std::optional<Menu>> ApplicationHandle::set_app_menu(Menu menu) const {
  if (!is_main_thread())
    return make_error(ErrorKind::not_ready, "menus are set on the main thread");
  // The backend renders first; if that fails, neither the stored menu nor any window's menu
  // changes.
  auto rendered = core_->backend->render_menu(*this, menu);
  if (!rendered) return rendered.error();
  core_->rendered_menu = std::move(rendered.value());
  for (const auto& window : core_->window_list()) {
    // Windows already closed have no implementation and are skipped.
    if (backend::WindowImpl* impl = window->impl()) impl->set_menu(core_->rendered_menu);
  }
  std::optional<Menu> previous = std::exchange(core_->menu, std::move(menu));
  // Empty the first time a menu is set.
  return previous;
}

void ApplicationHandle::dispatch_menu_event(const MenuEvent& event) const {
  for (const auto& listener : core_->menu_listeners) listener(*this, event);
}

Result<ExitHold> ApplicationHandle::hold_exit() const {
  // acquire fails once exit has closed the holds, so no new hold starts after quitting begins.
  if (!core_->exit_holds->acquire()) {
    return make_error(ErrorKind::not_ready, "the application is quitting");
  }
  return ExitHold(core_->exit_holds);
}

void ApplicationHandle::exit(int status) const {
  auto core = core_;
  auto finish = [core, status] {
    // Only the first posted exit task to run does the work; a later one, and the status it
    // carries, is ignored.
    if (core->exiting.exchange(true)) return;
    // The holds close before the services hear of the exit, so none can start a new hold during
    // on_exit.
    core->exit_holds->close();
    ApplicationHandle app = CoreAccess::handle(core);
    for (Plugin* plugin : core->plugin_list()) plugin->on_exit(app);
    for (const auto& window : core->window_list()) {
      if (auto impl = window->detach()) impl->close();
      forget_window(app, window);
    }
    core->loop->quit(status);
  };
  // Always on a later turn of the loop, even from the main thread: a quit asked for inside a
  // toolkit callback (the close button, the Quit item) must not destroy the window that callback
  // belongs to. Once the loop has ended there is nothing left to do, and before it exists there is
  // nothing to quit.
  if (!core->loop_ready.load(std::memory_order_acquire)) return;
  (void)core->loop->post(std::move(finish));
}

void forget_window(const ApplicationHandle& app, const std::shared_ptr<WindowCore>& window) {
  AppCore& core = core_of(app);
  {
    std::lock_guard lock(core.windows_mutex);
    auto found = core.windows.find(window->label());
    // The identity check stops a stale window from erasing a newer one registered under the same
    // label. The services hear of a destruction only when this call removed the window.
    if (found == core.windows.end() || found->second != window) return;
    core.windows.erase(found);
  }
  for (Plugin* plugin : core.plugin_list()) {
    plugin->on_window_event(CoreAccess::window(window), WindowEvent::destroyed);
  }
}

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  // Allowed characters are letters and digits as isalnum reports them, plus '-', '/', ':' and '_'.
  // "app:ready" passes; "" and "a b" fail.
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '/' || c == ':' ||
           c == '_';
  });
}

void App::ready() {
  auto core = CoreAccess::shared(handle_);
  // The hook runs on the loop's first turn, once, before any other event reaches the client.
  (void)core->loop->post([core] {
    // exchange empties core->setup, so the hook runs once even if this task runs again.
    SetupHook hook = std::exchange(core->setup, nullptr);
    if (!hook) return;
    if (auto result = hook(CoreAccess::handle(core)); !result) {
      fatal_report("Failed to setup app: error encountered during setup hook: " +
                   result.error().message);
    }
  });
}

int App::run() {
  // ready must come before loop->run so the setup task is already queued for the first turn.
  ready();
  auto core = CoreAccess::shared(handle_);
  int status = core->loop->run();
  // The windows are gone by now; what is still being written gets its bounded time to end.
  (void)core->exit_holds->close_and_wait(EXIT_FINISH_WAIT, EXIT_GIVE_UP_WAIT);
  shutdown();
  return status;
}

void App::shutdown() {
  auto core = CoreAccess::shared(handle_);
  // Stop the workers first: their tasks may hold handles that keep windows alive. Then nothing
  // posts to the loop any more, and what is still queued there for a loop that will not run again
  // goes too, with the handles it holds.
  core->runtime->stop();
  // `loop` is null when build_app failed before creating it.
  if (core->loop) core->loop->close();
  for (const auto& window : core->window_list()) {
    if (auto impl = window->detach()) impl->close();
  }
  {
    std::lock_guard lock(core->windows_mutex);
    core->windows.clear();
  }
  {
    std::lock_guard lock(core->listeners_mutex);
    core->listeners.clear();
  }
  core->menu_listeners.clear();
  core->rendered_menu.reset();
  // Services are cleared last, after the windows, listeners and menu.
  std::lock_guard lock(core->plugins_mutex);
  core->plugins.clear();
}

Result<App> build_app(AppBuilder builder, GeneratedContext context, BackendPtr backend) {
  // A null backend fails before anything is built.
  if (!backend) return make_error(ErrorKind::invalid_input, "an application needs a backend");
  auto core = std::make_shared<AppCore>();
  core->main_thread = std::this_thread::get_id();
  core->paths = resolve_app_paths(context.config.identifier);
  core->context = std::move(context);
  // At least two workers, even when hardware_concurrency reports 0 or 1.
  core->runtime = std::make_unique<AsyncRuntime>(std::max(2U, std::thread::hardware_concurrency()));
  core->setup = std::move(builder.setup_);
  core->menu_listeners = std::move(builder.menu_listeners_);

  ApplicationHandle app = CoreAccess::handle(core);
  // Each service is set up in registration order and joins the running set only once ready, so
  // a service never sees a later one that has not been initialised.
  for (auto& plugin : builder.plugins_) {
    if (auto initialized = plugin->initialize(app); !initialized) {
      // Services already started are torn down through shutdown. The loop does not exist yet, so
      // the null check there matters.
      App(app).shutdown();
      return make_error(initialized.error().kind,
                        std::string(plugin->name()) + ": " + initialized.error().message);
    }
    std::lock_guard lock(core->plugins_mutex);
    core->plugins.push_back(std::move(plugin));
  }
  // The services come first, so a second copy hands over to the running one and ends before
  // anything opens the display: a launch without one still reaches the running copy.
  auto loop = backend->make_event_loop(core->context);
  if (!loop) {
    App(app).shutdown();
    return loop.error();
  }
  core->backend = std::move(backend);
  core->loop = std::move(loop.value());
  // The handler holds only a weak handle, so the loop that the core owns does not keep the core
  // alive. A quit request after the core is gone does nothing.
  core->loop->set_quit_request_handler([weak = app.downgrade()] {
    if (auto alive = weak.lock()) alive->exit(0);
  });
  // The release store publishes `backend` and `loop` to threads that read loop_ready with acquire.
  core->loop_ready.store(true, std::memory_order_release);
  return App(std::move(app));
}

void run_app(App app, const std::function<void(int)>& on_run_event) {
  int status = app.run();
  if (on_run_event) on_run_event(status);
  // The process ends here after the callback, so run_app never returns.
  std::exit(status);
}

}  // namespace platform
