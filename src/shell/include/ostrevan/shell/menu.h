// The application menu and the actions of the client's three own items.
#pragma once

#include <string>
#include <string_view>

#include "platform/app.h"
#include "platform/menu.h"

namespace ostrevan::shell {

inline constexpr std::string_view MENU_PREFERENCES = "preferences";
inline constexpr std::string_view MENU_RELOAD = "reload";
inline constexpr std::string_view MENU_HELP = "help";

// Builds the menu bar and installs it as the application menu.
platform::Result<void> build_app_menu(const platform::ApplicationHandle& app);

// "window.location.assign('<address>')", the address escaped for its single-quoted literal.
std::string open_page_script(std::string_view address);

void handle_menu_event(const platform::ApplicationHandle& app, const platform::MenuEvent& event);

}  // namespace ostrevan::shell
