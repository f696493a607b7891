// Sign-in callbacks: `ostrevan://` URLs from deep links and second launches, handed to the page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/app.h"
#include "platform/window.h"

namespace ostrevan::shell {

inline constexpr std::string_view AUTH_CALLBACK_PREFIX = "ostrevan://";

// The script that calls the page function `function_name` with `json_argument`, only when the
// page defines it.
std::string page_call_script(std::string_view function_name, std::string_view json_argument);

void handle_deep_link_event(const platform::ApplicationHandle& app, const std::string& payload);
void deliver_auth_callback(const platform::AppWindow& window, std::string_view text);
void handle_second_instance(const platform::ApplicationHandle& app,
                            const std::vector<std::string>& args, const std::string& cwd);

}  // namespace ostrevan::shell
