// The navigation policy of the main web view: marketing pages of the hosted site go back to the
// login page, sign-in pages open in the system browser, everything else loads.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ostrevan/shell/opener_activation.h"
#include "ostrevan/shell/sign_in_prompt.h"
#include "platform/app.h"
#include "platform/url.h"

namespace ostrevan::shell {

inline constexpr std::array<std::string_view, 11> SITE_PAGE_SEGMENTS = {
    "",        "home",     "beta",     "index",     "about",       "pricing",
    "contact", "features", "waitlist", "downloads", "integrations"};
inline constexpr std::string_view DESKTOP_AUTH_KEY = "desktop_auth";
inline constexpr std::string_view DESKTOP_AUTH_VALUE = "1";
inline constexpr std::string_view BACKEND_AUTHORIZE_PATH = "/auth/v1/authorize";

std::string first_path_segment(std::string_view path);
bool has_desktop_auth_flag(const platform::Url& url);

// What the policy makes of an address, before anything is done about it.
enum class NavigationTakeOver { none, login_redirect, system_browser };
struct NavigationVerdict {
  NavigationTakeOver take_over = NavigationTakeOver::none;
  std::optional<platform::Url> login_target;  // set for a login redirect
};
NavigationVerdict judge_navigation(const platform::Url& url);

// What a sign-in take-over passes before the browser starts: the user's action, or failing that
// the user's answer to the prompt.
struct SignInOpener {
  explicit SignInOpener(const OpenerActivation::Now& now = &OpenerActivation::Clock::now)
      : activation(now), prompt(SignInPrompt::create(now)) {}
  OpenerActivation activation;
  std::shared_ptr<SignInPrompt> prompt;
};

// True loads the address in the web view; false means the client has taken it over. A sign-in
// page opens in the system browser when `opener` lets it (`user_gesture`: the engine's word that
// the navigation came from a gesture of the document that started it); refused, it stays
// cancelled and the user is asked.
bool decide_navigation(const platform::ApplicationHandle& app, SignInOpener& opener,
                       const platform::Url& url, bool user_gesture = false);

// A sub-frame's navigation: the take-overs are the main frame's, so a frame may load every address
// the policy would not take over, and nothing else.
bool allows_frame_navigation(const platform::Url& url);

// A page asked for a new window (the backend passes on only web addresses asked for with a user
// gesture, which counts as the user's action). The policy decides first; what it lets through
// loads in the main view when it is a page of the hosted application over https, and goes to the
// system browser otherwise.
void handle_new_window_request(const platform::ApplicationHandle& app, SignInOpener& opener,
                               const platform::Url& url);

struct LoginRedirect {
  platform::ApplicationHandle app;
  platform::Url target;
};
// Hands the redirect to the main thread from a worker of the async runtime, so the navigation
// starts after the decision that cancelled the old one has returned.
void navigate_to_login_task(LoginRedirect redirect);
void navigate_main_window(const platform::ApplicationHandle& app, const platform::Url& target);

// Starts the opener for a web address `url` when `activation` lets it; false when it refused for
// want of a user action. Other schemes are never handed to the opener.
bool open_in_system_browser(OpenerActivation& activation, const platform::Url& url,
                            bool user_gesture);
// Starts the opener for a web address `url`; what the opener does is not reported.
void start_system_opener(const platform::Url& url);

}  // namespace ostrevan::shell
