// The in-memory backend and its test controls. A test owns one and hands it to `build_app`. The
// main-thread queue runs only when the test pumps it; windows, menus, hot keys and launched
// commands are recorded; each can be told to fail. Like the GTK backend, it asserts the main
// thread in every main-thread operation and refuses what GTK refuses.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/backend.h"
#include "core/process.h"
#include "platform/app.h"
#include "platform/dialog.h"
#include "platform/hotkey.h"
#include "platform/menu.h"
#include "platform/monitor.h"
#include "platform/window.h"

namespace platform {

// A memory window's native handle names the window, as a dialog's parent is recorded.
struct NativeWindow {
  std::string label;
};

}  // namespace platform

namespace platform::memory {

// What a window recorded: its settings and every operation in order ("show", "focus",
// "evaluate_script <text>", "evaluate_isolated_script <text>", "navigate <url>",
// "hide_application", ...), and its current state.
struct WindowRecord {
  WindowConfig config;
  std::vector<std::string> operations;
  std::vector<std::string> scripts;           // evaluate_script texts, in order
  std::vector<std::string> isolated_scripts;  // evaluate_isolated_script texts, in order
  PhysicalPosition position{0, 0};
  PhysicalSize size{0, 0};
  bool visible = true;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool decorated = true;
  // The page shown. A navigation commits on a later turn of the loop, as the engine's does: until
  // then its address waits in `pending_url` and the old page stays.
  std::optional<std::string> url;
  std::optional<std::string> pending_url;
  bool closed = false;
};

// Failures the backend injects.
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
  bool refuse_app_dir_lookup = false;
};

// Dialogs as the backend showed them. `parent` is the label of the parent window.
struct MessageDialogRecord {
  std::string title;
  std::string text;
  MessageDialogKind kind = MessageDialogKind::info;
  std::optional<std::string> parent;
  bool closed = false;
};

struct QuestionDialogRecord {
  std::string title;
  std::string text;
  std::string accept_label;
  std::string cancel_label;
  std::optional<std::string> parent;
  bool answered = false;
};

struct SavePanelRecord {
  std::string title;
  std::string file_name;
  std::vector<FileFilter> filters;
  std::optional<std::string> parent;
  bool answered = false;
};

// The screen the backend pretends to have: outer frame = inner size (no decorations drawn).
inline constexpr PhysicalSize SCREEN_SIZE{1920, 1080};

// While it lives, thread and command starts of the whole process go to it (see core/process.h):
// they are refused or recorded, never run.
class MemoryBackend final : public Backend, private ProcessStarts {
 public:
  MemoryBackend();
  ~MemoryBackend() override;
  MemoryBackend(const MemoryBackend&) = delete;
  MemoryBackend& operator=(const MemoryBackend&) = delete;

  Faults& faults() { return faults_; }
  // The menu last installed; none before the first.
  const std::optional<Menu>& installed_menu() const { return menu_; }
  std::vector<HotKeyBinding> registered_hot_keys() const;
  void press_hot_key(const HotKeyBinding& binding, ShortcutState state);
  std::vector<std::vector<std::string>> launched_commands() const;
  // The latest window of that label; it stays readable after the window closed.
  WindowRecord& window_record(const std::string& label);
  // The desktop the backend pretends to have. Until a test sets its own: one monitor of
  // SCREEN_SIZE at the origin whose work area is all of it, primary, with the pointer in its
  // middle.
  void set_monitors(std::vector<MonitorInfo> monitors, std::optional<std::size_t> primary = 0);
  void set_cursor_position(PhysicalPoint position) { cursor_ = position; }
  // How often the application as a whole was shown; each time also lands in every open window's
  // operations as "show_application", so tests see it in order with the window's own requests.
  int application_shown_count() const { return application_shown_; }

  // Dialogs shown on the main thread, in order; main thread only.
  std::vector<MessageDialogRecord> message_dialogs() const { return messages_; }
  std::vector<SavePanelRecord> save_panels() const;
  // The user's choice in the panel at `index`: a path, or nothing for a dismissed panel.
  void answer_save_panel(std::size_t index, std::optional<std::filesystem::path> path);
  // Questions shown, in order; the user answers the one at `index` (true: its accept button).
  std::vector<QuestionDialogRecord> question_dialogs() const;
  void answer_question_dialog(std::size_t index, bool accepted);
  // The user dismisses the message dialog at `index`.
  void close_message_dialog(std::size_t index);
  // Called as each message dialog is shown.
  void set_message_observer(std::function<void(const MessageDialogRecord&)> observer) {
    message_observer_ = std::move(observer);
  }

  Result<std::unique_ptr<backend::EventLoop>> make_event_loop(
      const GeneratedContext& context) override;
  Result<std::unique_ptr<backend::WindowImpl>> create_window(const ApplicationHandle& app,
                                                             backend::NewWindow spec) override;
  Result<std::shared_ptr<const backend::RenderedMenu>> render_menu(const ApplicationHandle& app,
                                                                   const Menu& menu) override;
  Result<void> register_hot_key(const ApplicationHandle& app, const HotKeyBinding& binding,
                                std::function<void(ShortcutState)> on_event) override;
  Result<void> unregister_hot_key(const HotKeyBinding& binding) override;
  void show_message_dialog(const ApplicationHandle& app, const MessageDialogRequest& request,
                           const NativeWindow* parent) override;
  void show_question_dialog(const ApplicationHandle& app, QuestionDialogRequest request,
                            const NativeWindow* parent) override;
  void show_save_panel(
      const ApplicationHandle& app, const SavePanelRequest& request, const NativeWindow* parent,
      std::function<void(std::optional<std::filesystem::path>)> on_answer) override;
  Result<void> check_app_dir_lookup() override;
  Result<PhysicalPoint> cursor_position() override;
  Result<std::vector<MonitorInfo>> available_monitors() override;
  Result<std::optional<MonitorInfo>> primary_monitor() override;
  Result<void> show_application(const ApplicationHandle& app) override;

 private:
  struct HotKey {
    HotKeyBinding binding;
    std::function<void(ShortcutState)> on_event;
  };
  struct OpenQuestion {
    QuestionDialogRecord record;
    std::function<void(bool)> on_answer;
  };
  struct OpenPanel {
    SavePanelRecord record;
    std::function<void(std::optional<std::filesystem::path>)> on_answer;
  };

  Result<void> check_thread_start(std::string_view name) override;
  Result<void> launch_detached(const std::vector<std::string>& argv) override;
  void assert_main_thread() const;

  ScopedProcessStarts process_;
  std::thread::id main_thread_;
  Faults faults_;
  std::optional<Menu> menu_;
  std::vector<HotKey> hot_keys_;
  mutable std::mutex launched_mutex_;
  std::vector<std::vector<std::string>> launched_;
  std::map<std::string, std::shared_ptr<WindowRecord>> records_;
  std::vector<MessageDialogRecord> messages_;
  std::vector<std::function<void()>> message_closers_;
  std::vector<OpenPanel> panels_;
  std::vector<OpenQuestion> questions_;
  std::function<void(const MessageDialogRecord&)> message_observer_;
  std::vector<MonitorInfo> monitors_;
  std::optional<std::size_t> primary_ = 0;
  PhysicalPoint cursor_{SCREEN_SIZE.width / 2.0, SCREEN_SIZE.height / 2.0};
  int application_shown_ = 0;
};

std::shared_ptr<MemoryBackend> make_memory_backend();

// The memory backend an application runs on.
MemoryBackend& memory_backend_of(const ApplicationHandle& app);

// Runs queued main-thread tasks until the queue is empty. Must be called on the main thread.
void run_until_idle(const ApplicationHandle& app);
// Pumps the queue, waiting for posts from other threads, until `done` holds or the timeout
// passes. Returns whether `done` held.
bool run_until(const ApplicationHandle& app, const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(5));

WindowRecord& window_record(const AppWindow& window);

// A user's choice of an own menu item.
void activate_menu_item(const ApplicationHandle& app, const std::string& id);

// The user's moves and resizes, as the toolkit would report them.
void user_moves_window(const AppWindow& window, PhysicalPosition position);
void user_resizes_window(const AppWindow& window, PhysicalSize size);
void user_closes_window(const AppWindow& window);
// A pointer press, or a press of a key that does something, of the user in the web view of
// `window`.
void user_acts_in_window(const AppWindow& window);
// A page of `window` calls print(); whether the print dialog would show.
bool page_asks_to_print(const AppWindow& window);
// A page of `window` at `page_url` sends a command call (its JSON text) through the page channel;
// gives back what settles the page's promise.
Result<nlohmann::json> page_sends_message(const AppWindow& window, const std::string& page_url,
                                          const std::string& message);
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

// Called on the posting thread, before the task is queued, for each task another thread posts to
// the main thread; lets a test see what held at the moment of a post. Set before any thread posts.
void set_post_observer(const ApplicationHandle& app, std::function<void()> observer);

}  // namespace platform::memory
