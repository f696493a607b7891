// The system-wide shortcuts' handler: at most one request per physical press of a hot key, carried
// to the main thread with the monitor under the pointer.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/app.h"
#include "platform/hotkey.h"
#include "platform/monitor.h"
#include "platform/services.h"

namespace ostrevan::shortcuts {

enum class DesktopShortcutKind { search = 0, voice = 1 };

std::string_view kind_text(DesktopShortcutKind kind);

// One latch per kind, held from an accepted press until the next release of its hot key.
class ShortcutLatches {
 public:
  // True when the kind was free and is now held: the press is to be dispatched.
  bool latch(DesktopShortcutKind kind);
  void release(DesktopShortcutKind kind);

 private:
  std::mutex mutex_;
  std::array<bool, 2> held_{false, false};
};

void handle_global_shortcut(const platform::ApplicationHandle& app,
                            const platform::HotKeyBinding& hot_key, platform::ShortcutState state,
                            ShortcutLatches& latches, const platform::HotKeyBinding& voice_shortcut,
                            const platform::HotKeyBinding& quick_search_shortcut);

// The handler closure of the global-shortcut service; it holds the only reference to its latches.
platform::ShortcutHandler shortcut_handler(std::shared_ptr<ShortcutLatches> latches,
                                           platform::HotKeyBinding voice_shortcut,
                                           platform::HotKeyBinding quick_search_shortcut);

// The monitor under the pointer; none when either lookup fails or no monitor holds the pointer.
std::optional<platform::MonitorInfo> monitor_under_pointer(const platform::ApplicationHandle& app);

}  // namespace ostrevan::shortcuts
