#include "platform/memory/memory_backend.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "core/app_core.h"
#include "core/backend.h"

namespace platform::memory {
namespace {

class MemoryEventLoop final : public backend::EventLoop {
 public:
  MemoryEventLoop() : main_(std::this_thread::get_id()) {}

  bool is_main_thread() const override { return std::this_thread::get_id() == main_; }

  bool post(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      if (ended_) return false;
      queue_.push_back(std::move(task));
    }
    posted_.notify_all();
    return true;
  }

  int run() override {
    while (true) {
      std::unique_lock lock(mutex_);
      posted_.wait(lock, [&] { return !queue_.empty() || quit_; });
      if (quit_) break;
      lock.unlock();
      run_one();
    }
    end();
    return status_;
  }

  void quit(int status) override {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
      status_ = status;
    }
    posted_.notify_all();
  }

  // Runs the next task; false when there is none.
  bool run_one() {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return false;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
    return true;
  }

  void wait_for_post(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    posted_.wait_until(lock, deadline, [&] { return !queue_.empty() || quit_; });
  }

  void set_quit_request_handler(std::function<void()> handler) override {
    quit_request_ = std::move(handler);
  }
  void request_quit() {
    if (quit_request_) quit_request_();
  }

 private:
  void end() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
      dropped.swap(queue_);
    }
  }

  std::function<void()> quit_request_;
  std::thread::id main_;
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;
  bool quit_ = false;
  bool ended_ = false;
  int status_ = 0;
};

struct HotKey {
  HotKeyBinding binding;
  std::function<void(ShortcutState)> on_event;
};

MonitorInfo default_monitor() {
  MonitorInfo monitor;
  monitor.name = "memory";
  monitor.size = SCREEN_SIZE;
  monitor.work_area = {0, 0, SCREEN_SIZE.width, SCREEN_SIZE.height};
  return monitor;
}

struct State {
  Faults faults;
  std::vector<MonitorInfo> monitors{default_monitor()};
  std::optional<std::size_t> primary = 0;
  PhysicalPoint cursor{SCREEN_SIZE.width / 2.0, SCREEN_SIZE.height / 2.0};
  int application_shown = 0;
  std::optional<Menu> menu;
  std::vector<HotKey> hot_keys;
  std::vector<HotKeyBinding> bindings;
  std::vector<std::vector<std::string>> launched;
  std::map<std::string, std::shared_ptr<WindowRecord>> records;  // latest window of each label
};

State& state() {
  static State instance;
  return instance;
}

class MemoryWindow final : public backend::WindowImpl {
 public:
  MemoryWindow(std::shared_ptr<WindowRecord> record, backend::WindowCallbacks callbacks)
      : record_(std::move(record)), callbacks_(std::move(callbacks)) {}

  WindowRecord& record() { return *record_; }
  backend::WindowCallbacks& callbacks() { return callbacks_; }

  void unminimize() override {
    log("unminimize");
    record_->minimized = false;
  }
  void show() override {
    log("show");
    record_->visible = true;
  }
  void hide() override {
    log("hide");
    record_->visible = false;
  }
  void focus() override {
    log("focus");
    record_->focused = true;
  }
  void set_fullscreen(bool on) override {
    log(on ? "fullscreen" : "unfullscreen");
    record_->fullscreen = on;
  }
  void set_maximized(bool on) override {
    log(on ? "maximize" : "unmaximize");
    record_->maximized = on;
  }
  void set_decorations(bool on) override {
    log(on ? "decorations on" : "decorations off");
    record_->decorated = on;
  }
  void set_outer_position(PhysicalPosition position) override {
    log("move " + std::to_string(position.x) + "," + std::to_string(position.y));
    record_->position = position;
  }
  void set_inner_size(PhysicalSize size) override {
    log("resize " + std::to_string(size.width) + "x" + std::to_string(size.height));
    record_->size = size;
  }
  void center() override {
    log("center");
    record_->position =
        PhysicalPosition{static_cast<int>(SCREEN_SIZE.width - record_->size.width) / 2,
                         static_cast<int>(SCREEN_SIZE.height - record_->size.height) / 2};
  }
  void close() override {
    log("close");
    record_->closed = true;
  }
  Result<void> evaluate_script(const std::string& script) override {
    log("evaluate_script " + script);
    record_->scripts.push_back(script);
    if (state().faults.fail_evaluate_script) {
      return make_error(ErrorKind::failed, "script evaluation refused");
    }
    return success();
  }
  Result<void> navigate(const std::string& url) override {
    log("navigate " + url);
    record_->url = url;
    return success();
  }
  Result<void> reload() override {
    log("reload");
    return success();
  }

  bool is_fullscreen() const override { return record_->fullscreen; }
  bool is_maximized() const override { return record_->maximized; }
  bool is_minimized() const override { return record_->minimized; }
  bool is_visible() const override { return record_->visible; }
  bool is_decorated() const override { return record_->decorated; }
  PhysicalPosition outer_position() const override { return record_->position; }
  PhysicalSize outer_size() const override { return record_->size; }
  PhysicalSize inner_size() const override { return record_->size; }
  double scale_factor() const override { return 1.0; }
  std::optional<std::string> current_url() const override { return record_->url; }
  void* native_handle() const override { return record_.get(); }

 private:
  void log(std::string operation) { record_->operations.push_back(std::move(operation)); }

  std::shared_ptr<WindowRecord> record_;
  backend::WindowCallbacks callbacks_;
};

MemoryEventLoop& loop_of(const ApplicationHandle& app) {
  return static_cast<MemoryEventLoop&>(*app.core()->loop);
}

MemoryWindow* memory_window(const AppWindow& window) {
  return static_cast<MemoryWindow*>(window.core()->impl());
}

}  // namespace

Faults& faults() {
  return state().faults;
}

void reset() {
  state() = State{};
}

void run_until_idle(const ApplicationHandle& app) {
  auto& loop = loop_of(app);
  while (loop.run_one()) {
  }
}

bool run_until(const ApplicationHandle& app, const std::function<bool()>& done,
               std::chrono::milliseconds timeout) {
  auto& loop = loop_of(app);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    while (loop.run_one()) {
    }
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    loop.wait_for_post(deadline);
  }
}

WindowRecord& window_record(const AppWindow& window) {
  return *state().records.at(window.label());
}

void set_monitors(std::vector<MonitorInfo> monitors, std::optional<std::size_t> primary) {
  state().monitors = std::move(monitors);
  state().primary = primary;
}

void set_cursor_position(PhysicalPoint position) {
  state().cursor = position;
}

int application_shown_count() {
  return state().application_shown;
}

const std::optional<Menu>& installed_menu() {
  return state().menu;
}

void activate_menu_item(const ApplicationHandle& app, const std::string& id) {
  app.dispatch_menu_event(MenuEvent{id});
}

const std::vector<HotKeyBinding>& registered_hot_keys() {
  return state().bindings;
}

void press_hot_key(const HotKeyBinding& binding, ShortcutState shortcut_state) {
  for (const auto& hot_key : state().hot_keys) {
    if (hot_key.binding == binding) hot_key.on_event(shortcut_state);
  }
}

const std::vector<std::vector<std::string>>& launched_commands() {
  return state().launched;
}

void user_moves_window(const AppWindow& window, PhysicalPosition position) {
  MemoryWindow* impl = memory_window(window);
  impl->record().position = position;
  impl->callbacks().on_event(WindowEvent::moved);
}

void user_resizes_window(const AppWindow& window, PhysicalSize size) {
  MemoryWindow* impl = memory_window(window);
  impl->record().size = size;
  impl->callbacks().on_event(WindowEvent::resized);
}

void system_requests_quit(const ApplicationHandle& app) {
  loop_of(app).request_quit();
}

void user_closes_window(const AppWindow& window) {
  memory_window(window)->callbacks().on_close_requested();
}

}  // namespace platform::memory

namespace platform::backend {

using memory::state;

Result<std::unique_ptr<EventLoop>> make_event_loop(const GeneratedContext& /*context*/) {
  if (state().faults.refuse_event_loop) return make_error(ErrorKind::unsupported, "no event loop");
  return std::unique_ptr<EventLoop>(std::make_unique<memory::MemoryEventLoop>());
}

Result<std::unique_ptr<WindowImpl>> create_window(const ApplicationHandle& /*app*/,
                                                  const WindowConfig& config,
                                                  WindowCallbacks callbacks) {
  if (state().faults.refuse_window_creation) {
    return make_error(ErrorKind::failed, "window creation refused");
  }
  auto record = std::make_shared<memory::WindowRecord>();
  record->config = config;
  record->visible = config.visible;
  record->decorated = config.decorations;
  if (config.inner_size) {
    record->size = PhysicalSize{static_cast<unsigned>(config.inner_size->width),
                                static_cast<unsigned>(config.inner_size->height)};
  }
  state().records[config.label] = record;
  auto window = std::make_unique<memory::MemoryWindow>(record, std::move(callbacks));
  if (config.centered) window->center();
  record->operations.clear();
  record->url = config.url.kind == WebviewUrl::Kind::app ? "ovapp://localhost/" + config.url.value
                                                         : config.url.value;
  return std::unique_ptr<WindowImpl>(std::move(window));
}

Result<void> install_menu(const ApplicationHandle& /*app*/, const Menu& menu) {
  if (state().faults.refuse_menu_install)
    return make_error(ErrorKind::failed, "menu install refused");
  state().menu = menu;
  return success();
}

Result<void> register_hot_key(const ApplicationHandle& /*app*/, const HotKeyBinding& binding,
                              std::function<void(ShortcutState)> on_event) {
  if (state().faults.refused_hot_key_ids.count(binding.id) != 0) {
    return make_error(ErrorKind::failed, "hot key is taken");
  }
  state().hot_keys.push_back(memory::HotKey{binding, std::move(on_event)});
  state().bindings.push_back(binding);
  return success();
}

Result<void> unregister_hot_key(const ApplicationHandle& /*app*/, const HotKeyBinding& binding) {
  std::erase_if(state().hot_keys,
                [&](const memory::HotKey& key) { return key.binding == binding; });
  std::erase(state().bindings, binding);
  return success();
}

Result<PhysicalPoint> cursor_position(const ApplicationHandle& /*app*/) {
  if (state().faults.fail_cursor_position) {
    return make_error(ErrorKind::failed, "the pointer cannot be read");
  }
  return state().cursor;
}

Result<std::vector<MonitorInfo>> available_monitors(const ApplicationHandle& /*app*/) {
  if (state().faults.fail_monitor_query) {
    return make_error(ErrorKind::failed, "the monitors cannot be read");
  }
  return state().monitors;
}

Result<std::optional<MonitorInfo>> primary_monitor(const ApplicationHandle& /*app*/) {
  if (state().faults.fail_monitor_query) {
    return make_error(ErrorKind::failed, "the monitors cannot be read");
  }
  const auto& primary = state().primary;
  if (!primary || *primary >= state().monitors.size()) return std::optional<MonitorInfo>();
  return std::optional<MonitorInfo>(state().monitors[*primary]);
}

Result<void> show_application(const ApplicationHandle& /*app*/) {
  if (state().faults.fail_show_application) {
    return make_error(ErrorKind::failed, "the application cannot be shown");
  }
  ++state().application_shown;
  for (auto& [label, record] : state().records) {
    if (!record->closed) record->operations.emplace_back("show_application");
  }
  return success();
}

Result<void> check_thread_start(std::string_view name) {
  if (state().faults.refused_thread_names.count(std::string(name)) != 0) {
    return make_error(ErrorKind::io, "Resource temporarily unavailable");
  }
  return success();
}

Result<void> launch_detached(const std::vector<std::string>& argv) {
  if (state().faults.refuse_launch) return make_error(ErrorKind::io, "No such file or directory");
  state().launched.push_back(argv);
  return success();
}

}  // namespace platform::backend
