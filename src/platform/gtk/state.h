// What the backend keeps for the running application: the web context shared by its windows,
// the installed menu and the live windows. It belongs to the event loop (GTK's loop is one per
// process, and so is this), which hangs it on the default display so every entry point finds it
// without a global of our own.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "core/backend.h"
#include "gobject.h"

namespace platform::gtk {

class GtkWindowImpl;
class HotKeyGrabs;
class WebContextHolder;
struct InstalledMenu;

struct BackendState {
  BackendState();
  ~BackendState();
  BackendState(const BackendState&) = delete;
  BackendState& operator=(const BackendState&) = delete;

  bool is_main_thread() const { return std::this_thread::get_id() == main_thread; }
  // The application whose windows this backend shows; recorded by the first window or menu.
  std::optional<ApplicationHandle> app() const;
  void remember_app(const ApplicationHandle& app);

  std::thread::id main_thread;
  std::weak_ptr<AppCore> app_core;
  std::unique_ptr<WebContextHolder> web_context;  // made with the first window
  std::shared_ptr<const InstalledMenu> menu;
  std::vector<GtkWindowImpl*> windows;    // live windows, in creation order
  std::unique_ptr<HotKeyGrabs> hot_keys;  // made with the first hot key
  // The X time of the hot-key press being handled, 0 outside one: a filter runs outside any GTK
  // event, so GTK has no current event time to present a window with.
  std::uint32_t user_event_time = 0;
};

// The state of the live event loop; null when there is none.
BackendState* backend_state();
void attach_backend_state(BackendState* state);
void detach_backend_state(BackendState* state);

// Thread affinity of the main-thread entry points, checked in debug builds.
void assert_main_thread();

}  // namespace platform::gtk
