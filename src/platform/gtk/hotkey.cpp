// System-wide hot keys on X11: passive key grabs on the root window of GDK's own connection,
// read by a filter on that window, so presses and releases arrive on the main thread.
#include "hotkey.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "backend.h"
#include "compat.h"

namespace platform::gtk {
namespace {

// The service numbers keys by position; X11 names positions by their XKB key names, which stay
// put whatever layout is active (on a German layout "/" is Shift+7, but AB10 is where it is on a
// US keyboard).
std::optional<std::string_view> xkb_key_name(std::uint32_t key_code) {
  if (key_code == HOT_KEY_SLASH) return "AB10";
  return std::nullopt;
}

struct XkbNames {
  XkbDescPtr keyboard = nullptr;
  ~XkbNames() {
    if (keyboard) XkbFreeKeyboard(keyboard, XkbAllComponentsMask, True);
  }
};

bool same_key_name(const char* name, std::string_view wanted) {
  return std::strncmp(name, wanted.data(),
                      std::min<std::size_t>(wanted.size(), XkbKeyNameLength)) == 0;
}

// The key code at a named position, aliases included; 0 when the keyboard has no such key.
KeyCode key_code_by_name(Display* display, std::string_view name) {
  XkbNames names;
  names.keyboard = XkbGetMap(display, 0, XkbUseCoreKbd);
  if (!names.keyboard ||
      XkbGetNames(display, XkbKeyNamesMask | XkbKeyAliasesMask, names.keyboard) != Success ||
      !names.keyboard->names) {
    return 0;
  }
  const XkbDescPtr keyboard = names.keyboard;
  std::string_view wanted = name;
  for (int alias = 0; alias < keyboard->names->num_key_aliases; ++alias) {
    const XkbKeyAliasRec& entry = keyboard->names->key_aliases[alias];
    if (same_key_name(entry.alias, wanted)) {
      wanted = std::string_view(entry.real, strnlen(entry.real, XkbKeyNameLength));
      break;
    }
  }
  for (int code = keyboard->min_key_code; code <= keyboard->max_key_code; ++code) {
    if (same_key_name(keyboard->names->keys[code].name, wanted)) return static_cast<KeyCode>(code);
  }
  return 0;
}

// The modifier bits as this server maps them: Super and Alt are not fixed to one ModN.
std::optional<unsigned> x11_modifiers(Display* display, std::uint32_t modifiers) {
  constexpr std::uint32_t known =
      HOT_KEY_COMMAND | HOT_KEY_SHIFT | HOT_KEY_OPTION | HOT_KEY_CONTROL;
  if ((modifiers & ~known) != 0) return std::nullopt;
  unsigned mask = 0;
  if (modifiers & HOT_KEY_COMMAND) {
    const unsigned super = XkbKeysymToModifiers(display, XK_Super_L);
    if (super == 0) return std::nullopt;
    mask |= super;
  }
  if (modifiers & HOT_KEY_OPTION) {
    const unsigned alt = XkbKeysymToModifiers(display, XK_Alt_L);
    if (alt == 0) return std::nullopt;
    mask |= alt;
  }
  if (modifiers & HOT_KEY_SHIFT) mask |= ShiftMask;
  if (modifiers & HOT_KEY_CONTROL) mask |= ControlMask;
  return mask;
}

// Caps Lock and Num Lock are modifiers too: a grab without them stops working while either is on.
std::vector<unsigned> lock_variants(unsigned num_lock) {
  std::vector<unsigned> variants{0, LockMask};
  if (num_lock != 0 && num_lock != LockMask) {
    variants.push_back(num_lock);
    variants.push_back(LockMask | num_lock);
  }
  return variants;
}

}  // namespace

HotKeyGrabs::HotKeyGrabs(GdkDisplay* display)
    : display_(display),
      x_display_(GDK_DISPLAY_XDISPLAY(display)),
      root_(gdk_x11_window_get_xid(
          gdk_screen_get_root_window(gdk_display_get_default_screen(display)))),
      num_lock_(XkbKeysymToModifiers(x_display_, XK_Num_Lock)) {
  // With detectable auto-repeat a held key sends presses only, not release-press pairs that
  // would read as new physical presses. GDK turns it on for its connection; this says it.
  Bool supported = False;
  XkbSetDetectableAutoRepeat(x_display_, True, &supported);
  gdk_window_add_filter(gdk_screen_get_root_window(gdk_display_get_default_screen(display)),
                        &HotKeyGrabs::filter, this);
}

HotKeyGrabs::~HotKeyGrabs() {
  gdk_window_remove_filter(gdk_screen_get_root_window(gdk_display_get_default_screen(display_)),
                           &HotKeyGrabs::filter, this);
  for (const Grab& grab : grabs_) ungrab(grab.key_code, grab.modifiers, lock_variants(num_lock_));
  XFlush(x_display_);
}

bool HotKeyGrabs::grab_one(KeyCode key_code, unsigned modifiers) {
  // A conflict comes back asynchronously as BadAccess, which would end the process; the trap
  // catches it and its pop waits for the server's answer.
  gdk_x11_display_error_trap_push(display_);
  XGrabKey(x_display_, key_code, modifiers, root_, False, GrabModeAsync, GrabModeAsync);
  return gdk_x11_display_error_trap_pop(display_) == 0;
}

void HotKeyGrabs::ungrab(KeyCode key_code, unsigned modifiers, const std::vector<unsigned>& locks) {
  gdk_x11_display_error_trap_push(display_);
  for (unsigned lock : locks) XUngrabKey(x_display_, key_code, modifiers | lock, root_);
  // The popping form that waits: once it returns the server has let go of the keys, so another
  // client may take them at once. An ungrab has no error worth telling.
  [[maybe_unused]] const gint ignored = gdk_x11_display_error_trap_pop(display_);
}

Result<void> HotKeyGrabs::add(const HotKeyBinding& binding,
                              std::function<void(ShortcutState)> on_event) {
  const auto name = xkb_key_name(binding.key_code);
  const auto modifiers = x11_modifiers(x_display_, binding.modifiers);
  if (!name || !modifiers) {
    return make_error(ErrorKind::unsupported, "the hot key has no counterpart on this keyboard");
  }
  const KeyCode key_code = key_code_by_name(x_display_, *name);
  if (key_code == 0) return make_error(ErrorKind::unsupported, "the keyboard has no such key");
  if (std::any_of(grabs_.begin(), grabs_.end(),
                  [&](const Grab& grab) { return grab.binding == binding; })) {
    return make_error(ErrorKind::failed, "the hot key is already registered");
  }
  std::vector<unsigned> grabbed;
  for (unsigned lock : lock_variants(num_lock_)) {
    if (!grab_one(key_code, *modifiers | lock)) {
      // Another client may hold only some variants; ours must not stay half there.
      ungrab(key_code, *modifiers, grabbed);
      return make_error(ErrorKind::failed, "another application holds the hot key");
    }
    grabbed.push_back(lock);
  }
  grabs_.push_back(Grab{binding, key_code, *modifiers, std::move(on_event)});
  return success();
}

Result<void> HotKeyGrabs::remove(const HotKeyBinding& binding) {
  auto found = std::find_if(grabs_.begin(), grabs_.end(),
                            [&](const Grab& grab) { return grab.binding == binding; });
  if (found == grabs_.end())
    return make_error(ErrorKind::not_found, "the hot key is not registered");
  ungrab(found->key_code, found->modifiers, lock_variants(num_lock_));
  grabs_.erase(found);
  return success();
}

GdkFilterReturn HotKeyGrabs::filter(GdkXEvent* native, GdkEvent* /*event*/, gpointer self) {
  const auto* x_event = static_cast<const XEvent*>(native);
  if (x_event->type != KeyPress && x_event->type != KeyRelease) return GDK_FILTER_CONTINUE;
  return static_cast<HotKeyGrabs*>(self)->handle(x_event->xkey) ? GDK_FILTER_REMOVE
                                                                : GDK_FILTER_CONTINUE;
}

bool HotKeyGrabs::handle(const XKeyEvent& key) {
  // The handlers may unregister keys; they run on a copy of what is to be called.
  std::vector<std::function<void(ShortcutState)>> calls;
  if (key.type == KeyPress) {
    const unsigned modifiers = key.state & ~(LockMask | num_lock_);
    for (Grab& grab : grabs_) {
      if (grab.key_code != key.keycode || grab.modifiers != modifiers) continue;
      grab.down = true;
      calls.push_back(grab.on_event);
    }
  } else {
    // Users often let go of Super before the key, so the release is known by its key alone.
    for (Grab& grab : grabs_) {
      if (grab.key_code != key.keycode || !std::exchange(grab.down, false)) continue;
      calls.push_back(grab.on_event);
    }
  }
  if (calls.empty()) return false;
  const ShortcutState state =
      key.type == KeyPress ? ShortcutState::pressed : ShortcutState::released;
  // A window raised by the handler passes focus-stealing prevention with the key's own time.
  if (key.type == KeyPress) compat::note_user_time(static_cast<std::uint32_t>(key.time));
  for (const auto& call : calls) call(state);
  return true;
}

}  // namespace platform::gtk

namespace platform::gtk {

Result<void> GtkBackend::register_hot_key(const ApplicationHandle& /*app*/,
                                          const HotKeyBinding& binding,
                                          std::function<void(ShortcutState)> on_event) {
  assert_main_thread();
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) {
    return make_error(ErrorKind::unsupported, "system-wide hot keys need an X11 display");
  }
  if (!hot_keys_) hot_keys_ = std::make_unique<HotKeyGrabs>(display);
  return hot_keys_->add(binding, std::move(on_event));
}

Result<void> GtkBackend::unregister_hot_key(const HotKeyBinding& binding) {
  assert_main_thread();
  if (!hot_keys_) return make_error(ErrorKind::not_found, "the hot key is not registered");
  return hot_keys_->remove(binding);
}

}  // namespace platform::gtk
