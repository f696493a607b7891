// The in-memory backend and its test controls. A test owns one and hands it to `build_app`. The
// main-thread queue runs only when the test pumps it; windows, menus, hot keys and launched
// commands are recorded; each can be told to fail. Like the GTK backend, it asserts the main
// thread in every main-thread operation and refuses what GTK refuses.
#pragma once

#include <chrono>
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

// Failures the backend injects.
struct Faults {
  bool refuse_event_loop = false;
  bool refuse_window_creation = false;
  bool refuse_menu_install = false;
  bool fail_evaluate_script = false;
  bool refuse_launch = false;
  std::set<std::uint32_t> refused_hot_key_ids;
  std::set<std::string> refused_thread_names;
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
  const std::vector<HotKeyBinding>& registered_hot_keys() const { return bindings_; }
  void press_hot_key(const HotKeyBinding& binding, ShortcutState state);
  std::vector<std::vector<std::string>> launched_commands() const;
  // The latest window of that label; it stays readable after the window closed.
  WindowRecord& window_record(const std::string& label);

  Result<std::unique_ptr<backend::EventLoop>> make_event_loop(
      const GeneratedContext& context) override;
  Result<std::unique_ptr<backend::WindowImpl>> create_window(const ApplicationHandle& app,
                                                             backend::NewWindow spec) override;
  Result<std::shared_ptr<const backend::RenderedMenu>> render_menu(const ApplicationHandle& app,
                                                                   const Menu& menu) override;
  Result<void> register_hot_key(const ApplicationHandle& app, const HotKeyBinding& binding,
                                std::function<void(ShortcutState)> on_event) override;
  Result<void> unregister_hot_key(const HotKeyBinding& binding) override;

 private:
  struct HotKey {
    HotKeyBinding binding;
    std::function<void(ShortcutState)> on_event;
  };

  Result<void> check_thread_start(std::string_view name) override;
  Result<void> launch_detached(const std::vector<std::string>& argv) override;
  void assert_main_thread() const;

  ScopedProcessStarts process_;
  std::thread::id main_thread_;
  Faults faults_;
  std::optional<Menu> menu_;
  std::vector<HotKey> hot_keys_;
  std::vector<HotKeyBinding> bindings_;
  mutable std::mutex launched_mutex_;
  std::vector<std::vector<std::string>> launched_;
  std::map<std::string, std::shared_ptr<WindowRecord>> records_;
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
// A page of `window` at `page_url` sends a command call (its JSON text) through the page channel;
// gives back what settles the page's promise.
Result<nlohmann::json> page_sends_message(const AppWindow& window, const std::string& page_url,
                                          const std::string& message);
// The system's quit request (a terminate signal on the real backend).
void system_requests_quit(const ApplicationHandle& app);

}  // namespace platform::memory
