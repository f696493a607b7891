// Sign-in callbacks: `ostrevan://` URLs from deep links and second launches, handed to the page.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.h"
#include "platform/url.h"
#include "platform/window.h"

namespace ostrevan::shell {

inline constexpr std::string_view AUTH_CALLBACK_PREFIX = "ostrevan://";
inline constexpr std::string_view AUTH_CALLBACK_FUNCTION = "__ostrevanAuthCallback";

// Whether a text is a sign-in callback: it begins with the prefix, byte for byte. The one test of
// both roads, and of which argument a second copy's trimmed launch keeps.
bool is_auth_callback(std::string_view text);

// The addresses of a deep-link event: its payload is a JSON array of absolute URL strings and
// nothing else; any other form voids the whole payload.
std::optional<std::vector<platform::Url>> deep_link_urls(const std::string& payload);

// The page call that hands one callback address to the sign-in function of an app page.
std::string auth_callback_script(std::string_view callback_url);

void handle_deep_link_event(const platform::ApplicationHandle& app, const std::string& payload);
void deliver_auth_callback(const platform::AppWindow& window, std::string_view text);
void handle_second_instance(const platform::ApplicationHandle& app,
                            const std::vector<std::string>& args, const std::string& cwd);

}  // namespace ostrevan::shell
