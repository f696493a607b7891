#include "services/window_state.h"

#include <system_error>

#include "core/app_core.h"
#include "platform/monitor.h"
#include "services/window_state_placement.h"

namespace platform::window_state {
namespace {

// Keeps the first failure of a sequence of window operations while the rest still run: one kind
// that cannot be put back should not keep the others from being restored.
class FirstError {
 public:
  void note(const Result<void>& result) {
    if (!result && !error_) error_ = result.error();
  }
  Result<void> result() const {
    if (error_) return *error_;
    return success();
  }

 private:
  std::optional<Error> error_;
};

bool differs(const Result<bool>& current, bool wanted) {
  return !current || *current != wanted;
}

bool plain_file_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

struct Fitted {
  WindowState state;
  bool resize = true;  // false: the saved size fits no monitor and the window keeps its own
};

// The saved state as the monitors there are now allow it back. When the monitors or the window's
// geometry cannot be read there is nothing to judge by, and the state is put back as saved.
Fitted fit_to_monitors(const AppWindow& window, const WindowState& saved) {
  Fitted fitted{saved};
  const auto app = core_of(window).app();
  if (!app) return fitted;
  const auto monitors = available_monitors(*app);
  const auto inner = window.inner_size();
  const auto outer = window.outer_size();
  if (!monitors || !inner || !outer) return fitted;
  const auto primary = primary_monitor(*app);
  const PhysicalSize decorations{outer->width > inner->width ? outer->width - inner->width : 0,
                                 outer->height > inner->height ? outer->height - inner->height : 0};
  const auto placement =
      place_on_monitors(saved, *inner, decorations, *monitors, primary ? *primary : std::nullopt);
  if (!placement) return fitted;
  if (!placement->size) {
    fitted.resize = false;
    fitted.state.width = inner->width;
    fitted.state.height = inner->height;
  }
  fitted.state.x = placement->position.x;
  fitted.state.y = placement->position.y;
  return fitted;
}

}  // namespace

WindowStateService::WindowStateService(WindowStateOptions options, WriteCall write_call)
    : options_(std::move(options)), write_call_(std::move(write_call)) {}

Result<void> WindowStateService::initialize(const ApplicationHandle& app) {
  if (!plain_file_name(options_.filename)) {
    return make_error(ErrorKind::invalid_input,
                      "the state file must be a plain file name: \"" + options_.filename + "\"");
  }
  path_ = app.paths().config_dir / options_.filename;
  // A missing, unreadable or damaged file is "no saved state"; the next save replaces it.
  auto text = read_file(path_);
  auto states = text ? parse_window_state(*text) : Result<WindowStateMap>(text.error());
  std::lock_guard lock(mutex_);
  saved_ = states ? std::move(states).value() : WindowStateMap{};
  return success();
}

void WindowStateService::on_window_created(const ApplicationHandle& /*app*/,
                                           const AppWindow& window) {
  const Restored restored = restore_placed(window, options_.state_flags, Unsaved::leave);
  {
    std::lock_guard lock(mutex_);
    windows_.insert_or_assign(window.label(), window);
    // What was just asked for stands until the window reports where it really went; reading
    // the geometry back at once could catch it before the window manager applied the request.
    // A saved state the monitors refused is not what the window got: the placement stands.
    if (restored.placed) tracked_.insert_or_assign(window.label(), *restored.placed);
  }
  if (!restored.placed) record(window);
}

void WindowStateService::on_window_event(const AppWindow& window, WindowEvent event) {
  if (event != WindowEvent::destroyed) {
    record(window);
    return;
  }
  std::lock_guard lock(mutex_);
  windows_.erase(window.label());
  // A window opened again under the same label in this run comes back where it was closed.
  if (const auto tracked = tracked_.find(window.label()); tracked != tracked_.end()) {
    saved_.insert_or_assign(window.label(), tracked->second);
  }
}

void WindowStateService::on_exit(const ApplicationHandle& /*app*/) {
  std::vector<AppWindow> open;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [label, window] : windows_) open.push_back(window);
  }
  for (const auto& window : open) record(window);
  // Nothing can be shown at exit; the next start then finds the previous file, or none.
  (void)save();
}

void WindowStateService::record(const AppWindow& window) {
  const auto maximized = window.is_maximized();
  const auto fullscreen = window.is_fullscreen();
  const auto minimized = window.is_minimized();
  const auto visible = window.is_visible();
  const auto decorated = window.is_decorated();
  if (!maximized || !fullscreen || !minimized || !visible || !decorated) return;  // closed

  std::lock_guard lock(mutex_);
  if (!windows_.contains(window.label())) return;
  const auto previous = tracked_.find(window.label());
  const bool first = previous == tracked_.end();
  WindowState state = first ? WindowState{} : previous->second;
  state.maximized = *maximized;
  state.fullscreen = *fullscreen;
  state.visible = *visible;
  state.decorations = *decorated;
  // Only the normal geometry is kept, so that leaving a maximised or full-screen window, or
  // restoring a minimised one, goes back to it. A window first seen in such a state has no normal
  // geometry yet; its current one is the best there is.
  if (first || (!*maximized && !*fullscreen && !*minimized)) {
    const auto size = window.inner_size();
    const auto position = window.outer_position();
    if (size && size->width > 0 && size->height > 0) {
      state.width = size->width;
      state.height = size->height;
    }
    if (position) {
      state.x = position->x;
      state.y = position->y;
    }
  }
  tracked_.insert_or_assign(window.label(), state);
}

Result<void> WindowStateService::restore(const AppWindow& window, std::uint32_t flags,
                                         Unsaved when_unsaved) const {
  return restore_placed(window, flags, when_unsaved).result;
}

WindowStateService::Restored WindowStateService::restore_placed(const AppWindow& window,
                                                                std::uint32_t flags,
                                                                Unsaved when_unsaved) const {
  const auto state = saved_state(window.label());
  FirstError first;
  std::optional<WindowState> placed;
  if (state) {
    if ((flags & WINDOW_STATE_DECORATIONS) && differs(window.is_decorated(), state->decorations)) {
      first.note(window.set_decorations(state->decorations));
    }
    const Fitted fitted = fit_to_monitors(window, *state);
    placed = fitted.state;
    if ((flags & WINDOW_STATE_SIZE) && fitted.resize) {
      first.note(window.set_inner_size(PhysicalSize{fitted.state.width, fitted.state.height}));
    }
    if (flags & WINDOW_STATE_POSITION) {
      first.note(window.set_outer_position(PhysicalPosition{fitted.state.x, fitted.state.y}));
    }
    if ((flags & WINDOW_STATE_MAXIMIZED) && differs(window.is_maximized(), state->maximized)) {
      first.note(window.set_maximized(state->maximized));
    }
    if ((flags & WINDOW_STATE_FULLSCREEN) && differs(window.is_fullscreen(), state->fullscreen)) {
      first.note(window.set_fullscreen(state->fullscreen));
    }
  }
  // A window saved hidden is left as it is, never hidden: only showing is restored. Without a
  // saved state only an explicit restore shows the window; the creation hook leaves a window made
  // hidden on purpose alone.
  const bool show = state ? state->visible : when_unsaved == Unsaved::show;
  if ((flags & WINDOW_STATE_VISIBLE) && show) {
    first.note(window.show_window());
    first.note(window.focus_window());
  }
  return Restored{first.result(), placed};
}

Result<void> WindowStateService::save() {
  WindowStateMap all;
  {
    std::lock_guard lock(mutex_);
    all = saved_;
    for (const auto& [label, state] : tracked_) all.insert_or_assign(label, state);
  }
  // A window that never reported a size has nothing worth restoring.
  std::erase_if(
      all, [](const auto& entry) { return entry.second.width == 0 || entry.second.height == 0; });
  std::error_code ec;
  std::filesystem::create_directories(path_.parent_path(), ec);
  if (ec)
    return make_error(ErrorKind::io,
                      "creating " + path_.parent_path().string() + ": " + ec.message());
  return write_file_atomically(path_, serialize_window_state(all), write_call_);
}

std::optional<WindowState> WindowStateService::saved_state(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const auto found = saved_.find(label);
  if (found == saved_.end()) return std::nullopt;
  return found->second;
}

std::optional<WindowState> WindowStateService::tracked_state(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const auto found = tracked_.find(label);
  if (found == tracked_.end()) return std::nullopt;
  return found->second;
}

}  // namespace platform::window_state

namespace platform {

std::unique_ptr<Plugin> window_state_plugin(WindowStateOptions options) {
  return std::make_unique<window_state::WindowStateService>(std::move(options));
}

Result<void> restore_window_state(const AppWindow& window, std::uint32_t flags) {
  const auto app = core_of(window).app();
  if (!app) return make_error(ErrorKind::not_ready, "the window's application has ended");
  const auto* service =
      app->plugin_state<window_state::WindowStateService>(window_state::SERVICE_NAME);
  if (!service)
    return make_error(ErrorKind::not_found, "the window-state service is not registered");
  return service->restore(window, flags, window_state::Unsaved::show);
}

}  // namespace platform
