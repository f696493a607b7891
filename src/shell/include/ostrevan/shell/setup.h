// The setup hook: everything the user sees and everything the other subsystems hang on.
#pragma once

#include "ostrevan/config/main_window.h"
#include "platform/app.h"
#include "platform/hotkey.h"
#include "platform/window.h"

namespace ostrevan::shell {

inline constexpr std::string_view MAIN_WINDOW_TITLE = "Ostrevan";
inline constexpr platform::LogicalSize MAIN_WINDOW_INNER_SIZE{1440, 900};
inline constexpr platform::LogicalSize MAIN_WINDOW_MIN_SIZE{1024, 768};

inline constexpr platform::HotKeyBinding quick_search_shortcut =
    platform::make_hot_key(platform::HOT_KEY_COMMAND, platform::HOT_KEY_SLASH);
inline constexpr platform::HotKeyBinding voice_shortcut = platform::make_hot_key(
    platform::HOT_KEY_COMMAND | platform::HOT_KEY_SHIFT, platform::HOT_KEY_SLASH);

inline constexpr std::string_view QUICK_SEARCH_UNAVAILABLE =
    "Ostrevan global quick-search shortcut unavailable";
inline constexpr std::string_view VOICE_UNAVAILABLE = "Ostrevan global voice shortcut unavailable";

platform::Result<void> setup_app(const platform::ApplicationHandle& app);

// Creates the window `main` on the splash page with both start-up scripts, the navigation hook
// and the signed-download hook.
platform::Result<platform::AppWindow> build_main_window(const platform::ApplicationHandle& app,
                                                        bool quick_search_registered,
                                                        bool voice_registered);

}  // namespace ostrevan::shell
