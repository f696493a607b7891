// Test controls of the in-memory backend. The main-thread queue runs only when a test pumps it;
// windows, menus, hot keys and launched commands are recorded; each can be told to fail.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/app.h"
#include "platform/hotkey.h"
#include "platform/menu.h"
#include "platform/monitor.h"
#include "platform/window.h"

namespace platform::memory {

// What a window recorded: its settings and every operation in order ("show", "focus",
// "evaluate_script <text>", "navigate <url>", ...), and its current state.
struct WindowRecord {
  WindowConfig config;
  std::vector<std::string> operations;
  std::vector<std::string> scripts;  // evaluate_script texts, in order
  PhysicalPosition position{0, 0};
  PhysicalSize size{0, 0};
  bool visible = true;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool decorated = true;
  std::optional<std::string> url;
  bool closed = false;
};

// Failures the backend injects. Reset between tests with `reset()`.
struct Faults {
  bool refuse_event_loop = false;
  bool refuse_window_creation = false;
  bool refuse_menu_install = false;
  bool fail_evaluate_script = false;
  bool refuse_launch = false;
  bool fail_cursor_position = false;
  bool fail_monitor_query = false;
  bool fail_show_application = false;
  std::set<std::uint32_t> refused_hot_key_ids;
  std::set<std::string> refused_thread_names;
};

Faults& faults();
void reset();

// Runs queued main-thread tasks until the queue is empty. Must be called on the main thread.
void run_until_idle(const ApplicationHandle& app);
// Pumps the queue, waiting for posts from other threads, until `done` holds or the timeout
// passes. Returns whether `done` held.
bool run_until(const ApplicationHandle& app, const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(5));

WindowRecord& window_record(const AppWindow& window);
// The screen the backend pretends to have: outer frame = inner size (no decorations drawn).
inline constexpr PhysicalSize SCREEN_SIZE{1920, 1080};

// The desktop the backend pretends to have. Until a test sets its own: one monitor of SCREEN_SIZE
// at the origin whose work area is all of it, primary, with the pointer in its middle.
void set_monitors(std::vector<MonitorInfo> monitors, std::optional<std::size_t> primary = 0);
void set_cursor_position(PhysicalPoint position);
// How often the application as a whole was shown; each time also lands in every open window's
// operations as "show_application", so tests see it in order with the window's own requests.
int application_shown_count();

const std::optional<Menu>& installed_menu();
// A user's choice of an own menu item.
void activate_menu_item(const ApplicationHandle& app, const std::string& id);

const std::vector<HotKeyBinding>& registered_hot_keys();
void press_hot_key(const HotKeyBinding& binding, ShortcutState state);

const std::vector<std::vector<std::string>>& launched_commands();

// The user's moves and resizes, as the toolkit would report them.
void user_moves_window(const AppWindow& window, PhysicalPosition position);
void user_resizes_window(const AppWindow& window, PhysicalSize size);
void user_closes_window(const AppWindow& window);
// The system's quit request (a terminate signal on the real backend).
void system_requests_quit(const ApplicationHandle& app);

}  // namespace platform::memory
