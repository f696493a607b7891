/*
 * Turns global hot-key events into at most one dispatch per physical press. Each event's binding
 * is matched to a kind, voice or search. A release frees that kind's latch, and a press proceeds
 * only if it takes the latch. An accepted press captures a cloned application handle and the
 * monitor under the pointer, then posts dispatch_desktop_shortcut to the main thread.
 * shortcut_handler wraps this in a closure that owns the shared latches and copies of both
 * bindings.
 */
#include "ostrevan/desktop_ai_shortcuts/shortcut_handler.h"

#include "ostrevan/desktop_ai_shortcuts/shortcut_dispatch.h"

namespace ostrevan::shortcuts {
namespace {

// Voice is tested first, so a binding equal to both shortcuts counts as voice; any other binding
// gives no kind.
std::optional<DesktopShortcutKind> kind_of(const platform::HotKeyBinding& hot_key,
                                           const platform::HotKeyBinding& voice_shortcut,
                                           const platform::HotKeyBinding& quick_search_shortcut) {
  if (hot_key == voice_shortcut) return DesktopShortcutKind::voice;
  if (hot_key == quick_search_shortcut) return DesktopShortcutKind::search;
  return std::nullopt;
}

}  // namespace

std::string_view kind_text(DesktopShortcutKind kind) {
  // Every value that is not voice reads as "search".
  return kind == DesktopShortcutKind::voice ? "voice" : "search";
}

bool ShortcutLatches::latch(DesktopShortcutKind kind) {
  std::lock_guard lock(mutex_);
  // The enum values 0 and 1 index the two-element array directly.
  bool& held = held_[static_cast<std::size_t>(kind)];
  if (held) return false;
  held = true;
  return true;
}

void ShortcutLatches::release(DesktopShortcutKind kind) {
  std::lock_guard lock(mutex_);
  held_[static_cast<std::size_t>(kind)] = false;
}

// Each failed lookup ends in nullopt, so callers see one "unknown" case.
std::optional<platform::MonitorInfo> monitor_under_pointer(const platform::ApplicationHandle& app) {
  auto cursor = platform::cursor_position(app);
  if (!cursor) return std::nullopt;
  auto monitor = platform::monitor_from_point(app, cursor->x, cursor->y);
  if (!monitor) return std::nullopt;
  return std::move(monitor.value());
}

void handle_global_shortcut(const platform::ApplicationHandle& app,
                            const platform::HotKeyBinding& hot_key, platform::ShortcutState state,
                            ShortcutLatches& latches, const platform::HotKeyBinding& voice_shortcut,
                            const platform::HotKeyBinding& quick_search_shortcut) {
  const auto kind = kind_of(hot_key, voice_shortcut, quick_search_shortcut);
  if (!kind) return;
  // A release clears the latch even if no press was accepted, so the next press is always free.
  if (state == platform::ShortcutState::released) {
    latches.release(*kind);
    return;
  }
  // A key repeat, or a second press before the release, starts nothing.
  if (!latches.latch(*kind)) return;
  // The posted closure may run after this call returns, so it carries its own handle rather than a
  // reference to app.
  platform::ApplicationHandle dispatch_app = app.clone_app_handle();
  // The pointer is read now, at the press, not when the main thread gets to the dispatch.
  std::optional<platform::MonitorInfo> monitor = monitor_under_pointer(app);
  // On the main thread the post runs at once, so the dispatch happens inside this call, after
  // the latch lock was let go.
  (void)app.post_to_main_thread(
      [shortcut_app = std::move(dispatch_app), monitor = std::move(monitor), kind = *kind] {
        dispatch_desktop_shortcut(shortcut_app, monitor, kind);
      });
}

platform::ShortcutHandler shortcut_handler(std::shared_ptr<ShortcutLatches> latches,
                                           platform::HotKeyBinding voice_shortcut,
                                           platform::HotKeyBinding quick_search_shortcut) {
  // The bindings are copied into the closure; the latches live as long as this closure does.
  return [latches = std::move(latches), voice_shortcut, quick_search_shortcut](
             const platform::ApplicationHandle& app, const platform::HotKeyBinding& hot_key,
             platform::ShortcutState state) {
    handle_global_shortcut(app, hot_key, state, *latches, voice_shortcut, quick_search_shortcut);
  };
}

}  // namespace ostrevan::shortcuts
