/*
 * Implements the in-memory backend: a main-thread queue that runs only when a test pumps it, and
 * windows that write every operation into a WindowRecord. create_window keeps each record in
 * `records_` by label and shares it with its MemoryWindow, so the record outlives both the window
 * and the application. Full-screen and zoom changes and navigations are posted to the loop and
 * take effect only when `run_until_idle` or `run_until` pumps it. The free `user_*`, `page_*` and
 * download functions act as the toolkit would, calling the window's callbacks or the record's
 * hooks directly and synchronously.
 */
#include "platform/memory/memory_backend.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <string_view>
#include <utility>

#include "core/app_core.h"
#include "platform/fatal.h"

namespace platform::memory {
namespace {

// The test double's checks hold in every build type: the tests rely on them.
void require(bool condition, std::string_view what) {
  if (!condition) fatal_report(what);
}

// One mutex guards the queue and both flags: `quit_` stops `run`, and `ended_`, set by `close`,
// refuses every later post.
class MemoryEventLoop final : public backend::EventLoop {
 public:
  MemoryEventLoop() : main_(std::this_thread::get_id()) {}

  bool is_main_thread() const override { return std::this_thread::get_id() == main_; }

  // Callable from any thread; returns false and drops the task once the loop was quit or closed.
  bool post(std::function<void()> task) override {
    // The observer runs on the posting thread before the lock is taken, and only for threads other
    // than the loop's main thread.
    if (post_observer_ && !is_main_thread()) post_observer_();
    {
      std::lock_guard lock(mutex_);
      if (quit_ || ended_) return false;
      queue_.push_back(std::move(task));
    }
    posted_.notify_all();
    return true;
  }

  // Checks `quit_` before each task, so tasks still queued at the quit never run; `close` drops
  // them and the status passed to `quit` is returned.
  int run() override {
    require(is_main_thread(), "the loop runs on the main thread");
    while (true) {
      std::unique_lock lock(mutex_);
      posted_.wait(lock, [&] { return !queue_.empty() || quit_; });
      if (quit_) break;
      // The lock is released before running the task because a task that posts would otherwise
      // lock the non-recursive `mutex_` a second time.
      lock.unlock();
      run_one();
    }
    close();
    return status_;
  }

  void close() override {
    // The dropped tasks are destroyed when this scope ends, after the lock is released; a capture
    // whose destructor posts then gets false back instead of locking `mutex_` again.
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
      dropped.swap(queue_);
    }
  }

  void quit(int status) override {
    require(is_main_thread(), "the loop is quit on the main thread");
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

  // Returns at the deadline, or as soon as a task is queued or the loop is quit; the predicate
  // absorbs spurious wakeups.
  void wait_for_post(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    posted_.wait_until(lock, deadline, [&] { return !queue_.empty() || quit_; });
  }

  void set_post_observer(std::function<void()> observer) { post_observer_ = std::move(observer); }

  void set_quit_request_handler(std::function<void()> handler) override {
    quit_request_ = std::move(handler);
  }
  // Does nothing until the core has installed a handler through `set_quit_request_handler`.
  void request_quit() {
    if (quit_request_) quit_request_();
  }

 private:
  std::function<void()> quit_request_;
  std::function<void()> post_observer_;
  std::thread::id main_;
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;
  bool quit_ = false;
  bool ended_ = false;
  int status_ = 0;
};

// A token only: the menu itself is kept in the backend's `menu_`.
class MemoryMenu final : public backend::RenderedMenu {};

class MemoryWindow final : public backend::WindowImpl {
 public:
  // `faults_` refers to the backend's Faults, so a fault a test sets later also hits windows that
  // already exist.
  MemoryWindow(std::shared_ptr<WindowRecord> record, const Faults& faults,
               backend::WindowCallbacks callbacks, MemoryEventLoop& loop)
      : record_(std::move(record)),
        faults_(faults),
        callbacks_(std::move(callbacks)),
        loop_(loop),
        native_{record_->config.label} {}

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
  // The operation is logged at once, but `is_fullscreen` keeps its old answer until the posted
  // change runs.
  void set_fullscreen(bool on) override {
    log(on ? "fullscreen" : "unfullscreen");
    apply_later([on](WindowRecord& record) { record.fullscreen = on; });
  }
  void set_maximized(bool on) override {
    log(on ? "maximize" : "unmaximize");
    apply_later([on](WindowRecord& record) { record.maximized = on; });
  }
  // Runs `then` at once when no change is pending; otherwise it waits until the last pending
  // change has been applied.
  void when_state_applied(std::function<void()> then) override {
    if (state_changes_ == 0) {
      then();
    } else {
      state_waiters_.push_back(std::move(then));
    }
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
    // For an 800x600 window: ((1920 - 800) / 2, (1080 - 600) / 2) = (560, 240).
    record_->position =
        PhysicalPosition{static_cast<int>(SCREEN_SIZE.width - record_->size.width) / 2,
                         static_cast<int>(SCREEN_SIZE.height - record_->size.height) / 2};
  }
  void close() override {
    log("close");
    record_->closed = true;
    // The hooks go with the window, as a real view's do: they hold application handles, and the
    // record outlives the application.
    WindowConfig& config = record_->config;
    config.on_navigation = nullptr;
    config.on_frame_navigation = nullptr;
    config.on_new_window = nullptr;
    config.on_download = nullptr;
    config.on_user_action = nullptr;
    config.on_print = nullptr;
  }
  // The text is recorded even when the injected fault makes the evaluation fail.
  Result<void> evaluate_script(const std::string& script) override {
    log("evaluate_script " + script);
    record_->scripts.push_back(script);
    if (faults_.fail_evaluate_script) {
      return make_error(ErrorKind::failed, "script evaluation refused");
    }
    return success();
  }
  Result<void> evaluate_isolated_script(const std::string& script) override {
    log("evaluate_isolated_script " + script);
    record_->isolated_scripts.push_back(script);
    if (faults_.fail_evaluate_script) {
      return make_error(ErrorKind::failed, "script evaluation refused");
    }
    return success();
  }
  // Example: navigate to A, then B before a pump. A's task sees `pending_url` == B and returns;
  // B's task commits B, so A is never shown.
  Result<void> navigate(const std::string& url) override {
    log("navigate " + url);
    record_->pending_url = url;
    // Only the latest navigation commits; one started after it replaces it.
    (void)loop_.post([record = record_, url] {
      if (record->pending_url != url || record->closed) return;
      record->url = std::exchange(record->pending_url, std::nullopt);
    });
    return success();
  }
  // Only logged: `url` and `pending_url` stay as they are.
  Result<void> reload() override {
    log("reload");
    return success();
  }
  void set_menu(std::shared_ptr<const backend::RenderedMenu> menu) override {
    menu_ = std::move(menu);
  }

  bool is_fullscreen() const override { return record_->fullscreen; }
  bool is_maximized() const override { return record_->maximized; }
  bool is_minimized() const override { return record_->minimized; }
  bool is_visible() const override { return record_->visible; }
  bool is_decorated() const override { return record_->decorated; }
  PhysicalPosition outer_position() const override { return record_->position; }
  // Full screen and zoom cover the screen (whose work area is all of it) and leave the record's
  // size for the window to return to, as a window manager does.
  PhysicalSize outer_size() const override {
    return record_->fullscreen || record_->maximized ? SCREEN_SIZE : record_->size;
  }
  PhysicalSize inner_size() const override { return record_->size; }
  double scale_factor() const override { return 1.0; }
  std::optional<std::string> current_url() const override { return record_->url; }
  const NativeWindow* native_handle() const override { return &native_; }
  void hide_with_application() override { log("hide_application"); }
  void show_with_application() override { log("show_application"); }

 private:
  void log(std::string operation) { record_->operations.push_back(std::move(operation)); }

  // As a window manager does, full screen and zoom change on a later turn of the loop, and the
  // window hears of it as it would from the toolkit.
  void apply_later(std::function<void(WindowRecord&)> change) {
    ++state_changes_;
    (void)loop_.post([alive = std::weak_ptr<int>(alive_), this, change = std::move(change)] {
      if (alive.expired()) return;
      change(*record_);
      --state_changes_;
      if (callbacks_.on_event) {
        callbacks_.on_event(WindowEvent::state_changed);
        callbacks_.on_event(WindowEvent::resized);
      }
      if (state_changes_ == 0) {
        // The waiter list is moved out before the calls, so a waiter that asks for another change
        // or wait adds to a fresh list.
        auto waiters = std::exchange(state_waiters_, {});
        for (auto& then : waiters) then();
      }
    });
  }

  std::shared_ptr<WindowRecord> record_;
  const Faults& faults_;
  backend::WindowCallbacks callbacks_;
  MemoryEventLoop& loop_;
  // Posted changes hold it weakly, so one that runs after the window went does nothing.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  int state_changes_ = 0;
  std::vector<std::function<void()>> state_waiters_;
  std::shared_ptr<const backend::RenderedMenu> menu_;
  NativeWindow native_;
};

// The static_cast assumes the application's loop came from this backend's `make_event_loop`.
MemoryEventLoop& loop_of(const ApplicationHandle& app) {
  return static_cast<MemoryEventLoop&>(*core_of(app).loop);
}

MemoryWindow* memory_window(const AppWindow& window) {
  return static_cast<MemoryWindow*>(core_of(window).impl());
}

MonitorInfo default_monitor() {
  MonitorInfo monitor;
  monitor.name = "memory";
  monitor.size = SCREEN_SIZE;
  monitor.work_area = {0, 0, SCREEN_SIZE.width, SCREEN_SIZE.height};
  return monitor;
}

}  // namespace

// `process_` hands the process's thread and command starts to this object while it lives.
// `main_thread_` is the constructing thread until `make_event_loop` resets it.
MemoryBackend::MemoryBackend()
    : process_(*this), main_thread_(std::this_thread::get_id()), monitors_{default_monitor()} {}
MemoryBackend::~MemoryBackend() = default;

std::shared_ptr<MemoryBackend> make_memory_backend() {
  return std::make_shared<MemoryBackend>();
}

MemoryBackend& memory_backend_of(const ApplicationHandle& app) {
  return static_cast<MemoryBackend&>(platform::backend_of(app));
}

void MemoryBackend::assert_main_thread() const {
  require(std::this_thread::get_id() == main_thread_, "main-thread-only backend operation");
}

// Every registered entry equal to `binding` fires, so a binding registered twice reports twice.
// Any other binding is ignored.
void MemoryBackend::press_hot_key(const HotKeyBinding& binding, ShortcutState shortcut_state) {
  for (const auto& hot_key : hot_keys_) {
    if (hot_key.binding == binding) hot_key.on_event(shortcut_state);
  }
}

std::vector<std::vector<std::string>> MemoryBackend::launched_commands() const {
  std::lock_guard lock(launched_mutex_);
  return launched_;
}

// `at` throws `std::out_of_range` for a label no window ever had.
WindowRecord& MemoryBackend::window_record(const std::string& label) {
  return *records_.at(label);
}

Result<std::unique_ptr<backend::EventLoop>> MemoryBackend::make_event_loop(
    const GeneratedContext& /*context*/) {
  if (faults_.refuse_event_loop) return make_error(ErrorKind::unsupported, "no event loop");
  // Resets the thread the main-thread checks compare against to the one creating the loop, which
  // is also the loop's own main thread.
  main_thread_ = std::this_thread::get_id();
  return std::unique_ptr<backend::EventLoop>(std::make_unique<MemoryEventLoop>());
}

Result<std::unique_ptr<backend::WindowImpl>> MemoryBackend::create_window(
    const ApplicationHandle& app, backend::NewWindow spec) {
  assert_main_thread();
  if (faults_.refuse_window_creation) {
    return make_error(ErrorKind::failed, "window creation refused");
  }
  const WindowConfig& config = spec.config;
  auto record = std::make_shared<WindowRecord>();
  record->config = config;
  record->visible = config.visible;
  record->decorated = config.decorations;
  if (config.inner_size) {
    // The logical size is truncated to whole pixels: 800.7 wide becomes 800, since the scale
    // factor is always 1.
    record->size = PhysicalSize{static_cast<unsigned>(config.inner_size->width),
                                static_cast<unsigned>(config.inner_size->height)};
  }
  // A new window with a used label replaces the map entry; the older window keeps writing to its
  // own record.
  records_[config.label] = record;
  auto window =
      std::make_unique<MemoryWindow>(record, faults_, std::move(spec.callbacks), loop_of(app));
  window->set_menu(std::move(spec.menu));
  if (config.centered) window->center();
  // Clears the "center" logged just above, so a test sees only operations asked after creation.
  record->operations.clear();
  // The first page counts as committed at once, without the posted commit a later navigation
  // needs.
  record->url = std::move(spec.initial_uri);
  return std::unique_ptr<backend::WindowImpl>(std::move(window));
}

Result<std::shared_ptr<const backend::RenderedMenu>> MemoryBackend::render_menu(
    const ApplicationHandle& /*app*/, const Menu& menu) {
  assert_main_thread();
  if (faults_.refuse_menu_install) return make_error(ErrorKind::failed, "menu install refused");
  menu_ = menu;
  return std::shared_ptr<const backend::RenderedMenu>(std::make_shared<MemoryMenu>());
}

Result<void> MemoryBackend::register_hot_key(const ApplicationHandle& /*app*/,
                                             const HotKeyBinding& binding,
                                             std::function<void(ShortcutState)> on_event) {
  assert_main_thread();
  if (faults_.refused_hot_key_ids.count(binding.id) != 0) {
    return make_error(ErrorKind::failed, "hot key is taken");
  }
  hot_keys_.push_back(HotKey{binding, std::move(on_event)});
  return success();
}

std::vector<HotKeyBinding> MemoryBackend::registered_hot_keys() const {
  std::vector<HotKeyBinding> bindings;
  for (const HotKey& hot_key : hot_keys_) bindings.push_back(hot_key.binding);
  return bindings;
}

Result<void> MemoryBackend::unregister_hot_key(const HotKeyBinding& binding) {
  assert_main_thread();
  // Removes every equal binding; when none matched it is a not_found error.
  if (std::erase_if(hot_keys_, [&](const HotKey& key) { return key.binding == binding; }) == 0) {
    return make_error(ErrorKind::not_found, "the hot key is not registered");
  }
  return success();
}

void MemoryBackend::set_monitors(std::vector<MonitorInfo> monitors,
                                 std::optional<std::size_t> primary) {
  monitors_ = std::move(monitors);
  primary_ = primary;
}

Result<PhysicalPoint> MemoryBackend::cursor_position() {
  assert_main_thread();
  if (faults_.fail_cursor_position) {
    return make_error(ErrorKind::failed, "the pointer cannot be read");
  }
  return cursor_;
}

Result<std::vector<MonitorInfo>> MemoryBackend::available_monitors() {
  assert_main_thread();
  if (faults_.fail_monitor_query)
    return make_error(ErrorKind::failed, "the monitors cannot be read");
  return monitors_;
}

Result<std::optional<MonitorInfo>> MemoryBackend::primary_monitor() {
  assert_main_thread();
  if (faults_.fail_monitor_query)
    return make_error(ErrorKind::failed, "the monitors cannot be read");
  // An unset or out-of-range primary index yields no monitor rather than an error, e.g.
  // `set_monitors({}, 0)`.
  if (!primary_ || *primary_ >= monitors_.size()) return std::optional<MonitorInfo>();
  return std::optional<MonitorInfo>(monitors_[*primary_]);
}

Result<void> MemoryBackend::show_application(const ApplicationHandle& /*app*/) {
  assert_main_thread();
  if (faults_.fail_show_application) {
    return make_error(ErrorKind::failed, "the application cannot be shown");
  }
  // Only counts; nothing here writes "show_application" into the windows' operations.
  ++application_shown_;
  return success();
}

Result<void> MemoryBackend::check_thread_start(std::string_view name) {
  if (faults_.refused_thread_names.count(std::string(name)) != 0) {
    return make_error(ErrorKind::io, "Resource temporarily unavailable");
  }
  return success();
}

Result<void> MemoryBackend::check_app_dir_lookup() {
  if (faults_.refuse_app_dir_lookup) return make_error(ErrorKind::not_found, "no home directory");
  return success();
}

// May run on any thread, hence the lock around `launched_`. A refused launch is not recorded.
Result<void> MemoryBackend::launch_detached(const std::vector<std::string>& argv) {
  if (faults_.refuse_launch) return make_error(ErrorKind::io, "No such file or directory");
  std::lock_guard lock(launched_mutex_);
  launched_.push_back(argv);
  return success();
}

// Tasks posted by tasks run in the same call, so it returns only once a check finds the queue
// empty; a task that always reposts itself keeps it running forever.
void run_until_idle(const ApplicationHandle& app) {
  auto& loop = loop_of(app);
  while (loop.run_one()) {
  }
}

// Each round drains the queue, then tests `done`, then waits for a post. With a zero timeout it
// drains once, tests `done` once and returns.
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

// Looks the record up by the window's label, so after a newer window took that label this returns
// the newer window's record.
WindowRecord& window_record(const AppWindow& window) {
  auto app = core_of(window).app();
  require(app.has_value(), "a window record is read while its application lives");
  return memory_backend_of(*app).window_record(window.label());
}

void activate_menu_item(const ApplicationHandle& app, const std::string& id) {
  app.dispatch_menu_event(MenuEvent{id});
}

// Writes the record, then calls the move callback directly, not through the queue.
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

Result<nlohmann::json> page_sends_message(const AppWindow& window, const std::string& page_url,
                                          const std::string& message) {
  return memory_window(window)->callbacks().on_page_message(page_url, message);
}

void set_post_observer(const ApplicationHandle& app, std::function<void()> observer) {
  loop_of(app).set_post_observer(std::move(observer));
}

void system_requests_quit(const ApplicationHandle& app) {
  loop_of(app).request_quit();
}

void user_acts_in_window(const AppWindow& window) {
  // The hook is copied before the call because closing the window clears `config.on_user_action`;
  // a hook that closes its own window would otherwise destroy itself mid-call.
  const UserActionHook hook = window_record(window).config.on_user_action;
  if (hook) hook();
}

bool page_asks_to_print(const AppWindow& window) {
  // Copied for the same reason; with no hook the dialog may show, so the answer is true.
  const PrintHook hook = window_record(window).config.on_print;
  return !hook || hook();
}

void user_closes_window(const AppWindow& window) {
  memory_window(window)->callbacks().on_close_requested();
}

// Uses the hook from the window's callbacks, not the record's config. Example: proposed "a.txt"
// starts as "/memory-downloads/a.txt". Without a hook the download is refused and the destination
// comes back unchanged.
RequestedDownload request_download(const AppWindow& window, const Url& url,
                                   const std::string& proposed_name) {
  const auto& hook = memory_window(window)->callbacks().on_download;
  DownloadEvent event;
  event.kind = DownloadEvent::Kind::requested;
  event.url = url;
  event.destination = DOWNLOAD_FOLDER / proposed_name;
  RequestedDownload outcome;
  outcome.allowed = hook && hook(event);
  outcome.destination = std::move(event.destination);
  return outcome;
}

// Without a hook nothing is reported. The hook's answer is discarded, as a finished event's answer
// is unused.
void finish_download(const AppWindow& window, const Url& url,
                     std::optional<std::filesystem::path> path, bool success) {
  const auto& hook = memory_window(window)->callbacks().on_download;
  if (!hook) return;
  DownloadEvent event;
  event.kind = DownloadEvent::Kind::finished;
  event.url = url;
  event.path = std::move(path);
  event.success = success;
  (void)hook(event);
}

}  // namespace platform::memory
