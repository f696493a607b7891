// Test controls of the in-memory backend. The main-thread queue runs only when a test pumps it;
// windows, menus, hot keys and launched commands are recorded; each can be told to fail.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/app.h"
#include "platform/dialog.h"
#include "platform/hotkey.h"
#include "platform/menu.h"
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
  std::set<std::uint32_t> refused_hot_key_ids;
  std::set<std::string> refused_thread_names;
  bool refuse_app_dir_lookup = false;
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

// Downloads as the web view of `window` reports them. A requested download starts with the
// destination DOWNLOAD_FOLDER / `proposed_name`; the result is the hook's answer and the
// destination as the hook left it. Like the real backend, a test reports `finished` only for a
// download the hook let go on.
inline const std::filesystem::path DOWNLOAD_FOLDER = "/memory-downloads";
struct RequestedDownload {
  bool allowed = false;
  std::filesystem::path destination;
};
RequestedDownload request_download(const AppWindow& window, const Url& url,
                                   const std::string& proposed_name);
void finish_download(const AppWindow& window, const Url& url,
                     std::optional<std::filesystem::path> path, bool success);

// Dialogs shown on the main thread, in order. `parent` is the label of the parent window.
struct MessageDialogRecord {
  std::string title;
  std::string text;
  MessageDialogKind kind = MessageDialogKind::info;
  std::optional<std::string> parent;
};
std::vector<MessageDialogRecord> message_dialogs();

struct SavePanelRecord {
  std::string title;
  std::string file_name;
  std::vector<FileFilter> filters;
  std::optional<std::string> parent;
  bool answered = false;
};
std::vector<SavePanelRecord> save_panels();
// Called on the main thread as each message dialog is shown.
void set_message_observer(std::function<void(const MessageDialogRecord&)> observer);
// Called on the posting thread, before the task is queued, for each task another thread posts to
// the main thread; lets a test see what held at the moment of a post. Set before any thread posts.
void set_post_observer(const ApplicationHandle& app, std::function<void()> observer);

// The user's choice in the panel at `index`: a path, or nothing for a dismissed panel. Main thread.
void answer_save_panel(std::size_t index, std::optional<std::filesystem::path> path);

}  // namespace platform::memory
