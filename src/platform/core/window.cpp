/*
 * Implements AppWindow operations, the WindowBuilder setters and window creation over a shared
 * WindowCore, which links a window's label, its application and its backend implementation.
 * Changes go through request, which acts at once on the main thread and queues the action there
 * from anywhere else. Reads go through query, which answers only on the main thread.
 * build_webview_window wires backend callbacks that hold the core weakly, registers the window in
 * the application's table and then tells each plugin. A window leaves that table through
 * close_window or the toolkit's destroyed event, and both call forget_window.
 */
#include "platform/window.h"

#include <string>
#include <string_view>
#include <utility>

#include "core/app_core.h"
#include "platform/asset_server.h"
#include "platform/page_commands.h"

namespace platform {
namespace {

// The one report of an operation on a window that is gone, whoever closed it.
Error window_closed(std::string_view label) {
  return make_error(ErrorKind::not_found, "window " + std::string(label) + " is closed");
}

// Runs a window request on the main thread. Called there, it acts at once and reports a closed
// window; from elsewhere it is queued in order and its outcome is the main thread's.
template <class Action>
Result<void> request(const std::shared_ptr<WindowCore>& core, Action action) {
  // When the core no longer yields its application, every request reports the window closed, on
  // any thread.
  auto app = core->app();
  if (!app) return window_closed(core->label());
  if (app->is_main_thread()) {
    backend::WindowImpl* impl = core->impl();
    if (impl == nullptr) return window_closed(core->label());
    return action(*impl);
  }
  // The queued action keeps the core alive until it runs, checks the implementation again there,
  // and discards its own result, so the caller learns only whether queueing succeeded.
  return app->run_on_main_thread([core, action = std::move(action)]() mutable {
    if (backend::WindowImpl* impl = core->impl()) (void)action(*impl);
  });
}

template <class Query>
auto query(const std::shared_ptr<WindowCore>& core, Query read)
    -> Result<decltype(read(std::declval<backend::WindowImpl&>()))> {
  auto app = core->app();
  if (!app) return window_closed(core->label());
  // The implementation pointer belongs to the main thread; it is not even looked at elsewhere.
  if (!app->is_main_thread()) {
    return make_error(ErrorKind::not_ready, "window queries are made on the main thread");
  }
  if (core->impl() == nullptr) return window_closed(core->label());
  return read(*core->impl());
}

// Binds a WindowImpl member function and its arguments by value into an action that always
// succeeds: act(&WindowImpl::set_fullscreen, true) calls impl.set_fullscreen(true).
template <class Method, class... Args>
auto act(Method method, Args... args) {
  return [method, args...](backend::WindowImpl& impl) -> Result<void> {
    (impl.*method)(args...);
    return success();
  };
}

}  // namespace

// App URLs are rooted at the app protocol origin with leading slashes dropped, so "//index.html"
// becomes the origin plus "/index.html"; external URLs pass through unchanged.
std::string backend::initial_uri(const WebviewUrl& url) {
  if (url.kind == WebviewUrl::Kind::external) return url.value;
  std::string_view path = url.value;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return std::string(APP_PROTOCOL_ORIGIN) + "/" + std::string(path);
}

std::string backend::initial_origin(const WebviewUrl& url) {
  if (url.kind == WebviewUrl::Kind::app) return std::string(APP_PROTOCOL_ORIGIN);
  auto parsed = parse_url(url.value);
  // An external URL that does not parse gets the origin string "null".
  if (!parsed) return "null";
  return origin_ascii_serialization(url_origin(parsed.value()));
}

const std::string& AppWindow::label() const {
  return core_->label();
}

std::optional<ApplicationHandle> AppWindow::app_handle() const {
  return core_->app();
}

// Each setter below is a request: from another thread it returns once the action is queued, not
// once it has been applied.
Result<void> AppWindow::unminimize_window() const {
  return request(core_, act(&backend::WindowImpl::unminimize));
}
Result<void> AppWindow::show_window() const {
  return request(core_, act(&backend::WindowImpl::show));
}
Result<void> AppWindow::hide_window() const {
  return request(core_, act(&backend::WindowImpl::hide));
}
Result<void> AppWindow::focus_window() const {
  return request(core_, act(&backend::WindowImpl::focus));
}
Result<void> AppWindow::set_fullscreen(bool on) const {
  return request(core_, act(&backend::WindowImpl::set_fullscreen, on));
}
Result<void> AppWindow::set_maximized(bool on) const {
  return request(core_, act(&backend::WindowImpl::set_maximized, on));
}
// Calls then with this window after the backend's when_state_applied callback fires for the
// window.
Result<void> AppWindow::after_state_changes(std::function<void(const AppWindow&)> then) const {
  // Held weakly while it waits: the wait must not keep a closed window, nor its application.
  const std::weak_ptr<WindowCore> weak = core_;
  return request(core_, [weak, then = std::move(then)](backend::WindowImpl& impl) mutable {
    impl.when_state_applied([weak, then = std::move(then)]() mutable {
      auto core = weak.lock();
      // then is dropped without a call when the window or its application is gone before the
      // callback fires.
      auto app = core ? core->app() : std::nullopt;
      if (!app) return;
      // Posted, so that `then` never runs inside the toolkit's event handler or its caller's call.
      (void)core_of(*app).loop->post([weak, then = std::move(then)] {
        auto window = weak.lock();
        // Checked again inside the posted task, because the window may have closed between the
        // callback and the posted run.
        if (window && window->impl() != nullptr) then(CoreAccess::window(window));
      });
    });
    return success();
  });
}
Result<void> AppWindow::set_decorations(bool on) const {
  return request(core_, act(&backend::WindowImpl::set_decorations, on));
}
Result<void> AppWindow::set_outer_position(PhysicalPosition position) const {
  return request(core_, act(&backend::WindowImpl::set_outer_position, position));
}
Result<void> AppWindow::set_inner_size(PhysicalSize size) const {
  return request(core_, act(&backend::WindowImpl::set_inner_size, size));
}
Result<void> AppWindow::center_window() const {
  return request(core_, act(&backend::WindowImpl::center));
}

Result<void> AppWindow::close_window() const {
  // The implementation is detached from the core before it is closed, and forget_window then
  // removes the core from the application's table; nothing happens once the application is gone.
  return request(core_, [core = core_](backend::WindowImpl& impl) -> Result<void> {
    (void)impl;
    if (auto app = core->app()) {
      auto detached = core->detach();
      if (detached) detached->close();
      forget_window(*app, core);
    }
    return success();
  });
}

Result<void> AppWindow::evaluate_script(std::string script) const {
  return request(core_, [script = std::move(script)](backend::WindowImpl& impl) {
    return impl.evaluate_script(script);
  });
}

Result<void> AppWindow::evaluate_isolated_script_on_page(PageTest accept,
                                                         std::string script) const {
  return request(core_,
                 [accept = std::move(accept),
                  script = std::move(script)](backend::WindowImpl& impl) -> Result<void> {
                   // When no URL is shown, the URL does not parse, or accept rejects it, nothing
                   // runs and success is reported; the URL is read on the main thread just before
                   // the script is evaluated.
                   const auto shown = impl.current_url();
                   if (!shown) return success();
                   auto url = parse_url(*shown);
                   if (!url || !accept(url.value())) return success();
                   return impl.evaluate_isolated_script(script);
                 });
}

Result<void> AppWindow::navigate_webview(const Url& url) const {
  return request(
      core_, [target = url.as_str()](backend::WindowImpl& impl) { return impl.navigate(target); });
}

Result<void> AppWindow::reload_webview() const {
  return request(core_, [](backend::WindowImpl& impl) { return impl.reload(); });
}

// Queries from another thread return not_ready rather than being queued, so callers must be on the
// main thread.
Result<bool> AppWindow::is_fullscreen() const {
  return query(core_, [](backend::WindowImpl& impl) { return impl.is_fullscreen(); });
}
Result<bool> AppWindow::is_maximized() const {
  return query(core_, [](backend::WindowImpl& impl) { return impl.is_maximized(); });
}
Result<bool> AppWindow::is_minimized() const {
  return query(core_, [](backend::WindowImpl& impl) { return impl.is_minimized(); });
}
Result<bool> AppWindow::is_visible() const {
  return query(core_, [](backend::WindowImpl& impl) { return impl.is_visible(); });
}
Result<bool> AppWindow::is_decorated() const {
  return query(core_, [](backend::WindowImpl& impl) { return impl.is_decorated(); });
}
Result<PhysicalPosition> AppWindow::outer_position() const {
  return query(core_, [](backend::WindowImpl& impl) { return impl.outer_position(); });
}
Result<PhysicalSize> AppWindow::outer_size() const {
  return query(core_, [](backend::WindowImpl& impl) { return impl.outer_size(); });
}
Result<PhysicalSize> AppWindow::inner_size() const {
  return query(core_, [](backend::WindowImpl& impl) { return impl.inner_size(); });
}
Result<double> AppWindow::scale_factor() const {
  return query(core_, [](backend::WindowImpl& impl) { return impl.scale_factor(); });
}
Result<std::optional<std::string>> AppWindow::current_url() const {
  return query(core_, [](backend::WindowImpl& impl) { return impl.current_url(); });
}
Result<const NativeWindow*> AppWindow::native_handle() const {
  return query(core_, [](backend::WindowImpl& impl) { return impl.native_handle(); });
}

// Label and URL are fixed at construction; every other setting is optional and set through the
// chained setters below.
WindowBuilder::WindowBuilder(std::string label, WebviewUrl url) {
  config_.label = std::move(label);
  config_.url = std::move(url);
}

WindowBuilder& WindowBuilder::title(std::string title) {
  config_.title = std::move(title);
  return *this;
}
WindowBuilder& WindowBuilder::inner_size(double width, double height) {
  config_.inner_size = LogicalSize{width, height};
  return *this;
}
WindowBuilder& WindowBuilder::min_inner_size(double width, double height) {
  config_.min_inner_size = LogicalSize{width, height};
  return *this;
}
WindowBuilder& WindowBuilder::resizable(bool on) {
  config_.resizable = on;
  return *this;
}
WindowBuilder& WindowBuilder::center() {
  config_.centered = true;
  return *this;
}
WindowBuilder& WindowBuilder::visible(bool on) {
  config_.visible = on;
  return *this;
}
WindowBuilder& WindowBuilder::title_bar_style(TitleBarStyle style) {
  config_.title_bar_style = style;
  return *this;
}
WindowBuilder& WindowBuilder::add_initialization_script(std::string source) {
  // Scripts accumulate in call order rather than replacing one another.
  config_.scripts.push_back(InitializationScript{std::move(source), true});
  return *this;
}
WindowBuilder& WindowBuilder::on_navigation(MainNavigationHook hook) {
  // Either on_navigation overload replaces any navigation hook set before it.
  config_.on_navigation = std::move(hook);
  return *this;
}
// Adapts a hook that takes only the URL into the main-frame hook, which also receives the cause;
// an empty hook clears any hook set before.
WindowBuilder& WindowBuilder::on_navigation(NavigationHook hook) {
  if (!hook) {
    config_.on_navigation = nullptr;
    return *this;
  }
  config_.on_navigation = [hook = std::move(hook)](const Url& url, const NavigationCause&) {
    return hook(url);
  };
  return *this;
}
WindowBuilder& WindowBuilder::on_frame_navigation(NavigationHook hook) {
  config_.on_frame_navigation = std::move(hook);
  return *this;
}
WindowBuilder& WindowBuilder::on_new_window(NewWindowHook hook) {
  config_.on_new_window = std::move(hook);
  return *this;
}
WindowBuilder& WindowBuilder::on_download(DownloadHook hook) {
  config_.on_download = std::move(hook);
  return *this;
}
WindowBuilder& WindowBuilder::on_user_action(UserActionHook hook) {
  config_.on_user_action = std::move(hook);
  return *this;
}
WindowBuilder& WindowBuilder::on_print(PrintHook hook) {
  config_.on_print = std::move(hook);
  return *this;
}

Result<AppWindow> build_webview_window(const ApplicationHandle& app, WindowBuilder builder) {
  // Creation is refused off the main thread rather than queued.
  if (!app.is_main_thread()) {
    return make_error(ErrorKind::not_ready, "windows are created on the main thread");
  }
  WindowConfig config = std::move(builder).take_config();
  if (config.label.empty()) return make_error(ErrorKind::invalid_input, "a window needs a label");
  // Labels are unique within an application, so a second window with a label already in use is
  // refused.
  if (app.window_by_label(config.label)) {
    return make_error(ErrorKind::invalid_input, "a window labelled " + config.label + " exists");
  }
  AppCore& app_core = core_of(app);
  // The core holds the application through a downgraded handle and the callbacks hold the core
  // weakly, so the backend's callbacks keep neither one alive.
  auto core = std::make_shared<WindowCore>(config.label, app.downgrade());
  std::weak_ptr<WindowCore> weak = core;
  backend::WindowCallbacks callbacks;
  callbacks.on_event = [weak](WindowEvent event) {
    auto window = weak.lock();
    if (!window) return;
    auto owner = window->app();
    if (!owner) return;
    if (event == WindowEvent::destroyed) {
      // The toolkit destroyed the window under us (not through close_window): drop the
      // implementation after the toolkit's handler has returned.
      if (auto impl = window->detach()) {
        (void)core_of(*owner).loop->post(
            [impl = std::shared_ptr<backend::WindowImpl>(std::move(impl))] {});
      }
      forget_window(*owner, window);
      return;
    }
    // Every other event goes to each plugin in list order.
    for (Plugin* plugin : core_of(*owner).plugin_list())
      plugin->on_window_event(CoreAccess::window(window), event);
  };
  callbacks.on_close_requested = [weak] {
    auto window = weak.lock();
    if (!window) return;
    auto owner = window->app();
    if (!owner) return;
    // Closing the last window quits the application, so the services save while it still exists.
    if (core_of(*owner).window_list().size() <= 1) {
      owner->exit(0);
    } else {
      (void)CoreAccess::window(window).close_window();
    }
  };
  // Each page message is parsed, tagged with its page URL's origin and the window's label, and
  // checked against the access lists in invoke_page_command; a closed window answers under the
  // label captured at build time.
  callbacks.on_page_message = [weak, label = config.label](
                                  std::string_view page_url,
                                  std::string_view message) -> Result<nlohmann::json> {
    auto window = weak.lock();
    auto owner = window ? window->app() : std::nullopt;
    if (!owner) return window_closed(label);
    auto call = parse_page_call(message);
    if (!call) return call.error();
    // One web view per window, under the window's label.
    const Caller caller{caller_origin(page_url), window->label(), window->label()};
    return invoke_page_command(*owner, caller, call.value());
  };
  if (config.on_download) {
    // The hook holds the window weakly: a download that ends after the window was closed is
    // dropped, as the window's other events are.
    callbacks.on_download = [weak, hook = config.on_download](DownloadEvent& event) {
      auto window = weak.lock();
      if (!window || !window->app()) return false;
      return hook(CoreAccess::window(window), event);
    };
  }
  // The backend gets the config, the resolved URI and origin, the rendered menu, the callbacks and
  // the default icon; on failure nothing is registered and no plugin is told.
  auto impl = app_core.backend->create_window(
      app, backend::NewWindow{config, backend::initial_uri(config.url),
                              backend::initial_origin(config.url), app_core.rendered_menu,
                              std::move(callbacks), app_core.context.default_window_icon});
  if (!impl) return impl.error();
  // Attached before the window is listed, so a lookup by label finds a window that already has an
  // implementation.
  core->attach(std::move(impl.value()));
  {
    std::lock_guard lock(app_core.windows_mutex);
    // The label was checked free earlier, and emplace never replaces an entry that already exists.
    app_core.windows.emplace(core->label(), core);
  }
  AppWindow window = CoreAccess::window(core);
  // Plugins learn of the window only after it is attached and registered, in plugin list order.
  for (Plugin* plugin : app_core.plugin_list()) plugin->on_window_created(app, window);
  return window;
}

}  // namespace platform
