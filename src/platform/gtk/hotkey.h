// The X11 key grabs behind the system-wide hot keys, one set per display connection.
#pragma once

#include <X11/Xlib.h>
#include <gdk/gdk.h>

#include <functional>
#include <vector>

#include "core/backend.h"

namespace platform::gtk {

class HotKeyGrabs {
 public:
  explicit HotKeyGrabs(GdkDisplay* display);
  ~HotKeyGrabs();
  HotKeyGrabs(const HotKeyGrabs&) = delete;
  HotKeyGrabs& operator=(const HotKeyGrabs&) = delete;

  // Grabs the key in its four lock variants, all or none.
  Result<void> add(const HotKeyBinding& binding, std::function<void(ShortcutState)> on_event);
  Result<void> remove(const HotKeyBinding& binding);

 private:
  struct Grab {
    HotKeyBinding binding;
    KeyCode key_code = 0;
    unsigned modifiers = 0;
    std::function<void(ShortcutState)> on_event;
    bool down = false;
  };

  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent* event, gpointer self);
  bool handle(const XKeyEvent& key);
  bool grab_one(KeyCode key_code, unsigned modifiers);
  void ungrab(KeyCode key_code, unsigned modifiers, const std::vector<unsigned>& locks);

  GdkDisplay* display_;
  Display* x_display_;
  Window root_;
  unsigned num_lock_;
  std::vector<Grab> grabs_;
};

}  // namespace platform::gtk
