#include "ostrevan/shell/navigation.h"

#include <algorithm>

#include "ostrevan/app_page/app_page.h"
#include "ostrevan/settings.h"
#include "ostrevan/shell/setup.h"
#include "platform/ascii.h"
#include "platform/launcher.h"

namespace ostrevan::shell {

using app_page::is_app_host;
using app_page::is_app_page;

namespace {

// A marketing page of the hosted site over https goes to the login page of its host's
// flavour. The parsed login page when the rule applies.
std::optional<platform::Url> login_redirect_target(const platform::Url& url,
                                                   std::string_view host) {
  if (!is_app_page(url)) return std::nullopt;
  const std::string segment = first_path_segment(platform::url_path(url));
  if (std::find(SITE_PAGE_SEGMENTS.begin(), SITE_PAGE_SEGMENTS.end(), segment) ==
      SITE_PAGE_SEGMENTS.end()) {
    return std::nullopt;
  }
  const std::string_view target_text =
      host == settings::dev_app_host ? settings::dev_login_page_url : settings::login_page_url;
  auto target = platform::parse_url(target_text);
  if (!target) return std::nullopt;
  return std::move(target.value());
}

// Hands `target` to the main window from a worker of the async runtime, so the navigation starts
// after the engine callback that asked has returned.
void navigate_main_window_later(const platform::ApplicationHandle& app, platform::Url target) {
  navigate_to_login_task(LoginRedirect{app.clone_app_handle(), std::move(target)});
}

}  // namespace

std::string first_path_segment(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string segment = platform::ascii_lowercase(path.substr(0, path.find('/')));
  if (segment.ends_with(".html")) segment.resize(segment.size() - 5);
  return segment;
}

bool has_desktop_auth_flag(const platform::Url& url) {
  if (!is_app_host(platform::url_host_str(url).value_or(""))) return false;
  const auto pairs = platform::parse_form_pairs(platform::url_query(url).value_or(""));
  return std::any_of(pairs.begin(), pairs.end(), [](const auto& pair) {
    return pair.first == DESKTOP_AUTH_KEY && pair.second == DESKTOP_AUTH_VALUE;
  });
}

NavigationVerdict judge_navigation(const platform::Url& url) {
  const auto host = platform::url_host_str(url);
  if (host) {
    if (auto target = login_redirect_target(url, *host)) {
      return {NavigationTakeOver::login_redirect, std::move(target)};
    }
  }
  const bool sign_in_flag = has_desktop_auth_flag(url);
  const std::string_view host_text = host.value_or("");
  if (host && host_text == settings::identity_provider_host) {
    return {NavigationTakeOver::system_browser, std::nullopt};
  }
  if (host && host_text.ends_with(settings::backend_auth_host_suffix)) {
    if (platform::url_path(url).starts_with(BACKEND_AUTHORIZE_PATH) || sign_in_flag) {
      return {NavigationTakeOver::system_browser, std::nullopt};
    }
    return {};
  }
  if (sign_in_flag) return {NavigationTakeOver::system_browser, std::nullopt};
  return {};
}

bool decide_navigation(const platform::ApplicationHandle& app, SignInOpener& opener,
                       const platform::Url& url, bool user_gesture) {
  NavigationVerdict verdict = judge_navigation(url);
  switch (verdict.take_over) {
    case NavigationTakeOver::none:
      return true;
    case NavigationTakeOver::login_redirect:
      navigate_main_window_later(app, std::move(*verdict.login_target));
      return false;
    case NavigationTakeOver::system_browser:
      if (!open_in_system_browser(opener.activation, url, user_gesture)) {
        opener.prompt->refused(app, url);
      }
      return false;
  }
  return false;
}

bool allows_frame_navigation(const platform::Url& url) {
  return judge_navigation(url).take_over == NavigationTakeOver::none;
}

void handle_new_window_request(const platform::ApplicationHandle& app, SignInOpener& opener,
                               const platform::Url& url) {
  // The backend passes on only requests made with a user gesture; the press behind it is spent
  // by the first that uses it, so one click that opens many windows starts one browser.
  if (!decide_navigation(app, opener, url, true)) return;
  if (is_app_page(url)) {
    navigate_main_window_later(app, url);
    return;
  }
  (void)open_in_system_browser(opener.activation, url, true);
}

void navigate_to_login_task(LoginRedirect redirect) {
  // The task and what it posts hold the application weakly. A strong handle in flight would keep
  // the application past its quit, and the last one dropped on a worker would tear the
  // application (its backend with it) down off the main thread.
  (void)redirect.app.spawn_async_task(
      [weak = redirect.app.downgrade(), target = std::move(redirect.target)]() mutable {
        const auto app = weak.lock();
        if (!app) return;
        (void)app->run_on_main_thread([weak, target = std::move(target)] {
          if (const auto alive = weak.lock()) navigate_main_window(*alive, target);
        });
      });
}

void navigate_main_window(const platform::ApplicationHandle& app, const platform::Url& target) {
  auto window = app.window_by_label(config::MAIN_WINDOW_LABEL);
  if (!window) return;
  (void)window->navigate_webview(target);
}

bool open_in_system_browser(OpenerActivation& activation, const platform::Url& url,
                            bool user_gesture) {
  // The opener starts whatever program handles a scheme; sign-in pages are web pages, so nothing
  // else is handed to it. The navigation stays cancelled either way.
  const std::string_view scheme = platform::url_scheme(url);
  if (scheme != "https" && scheme != "http") return true;
  if (!activation.admit_launch(user_gesture)) return false;
  start_system_opener(url);
  return true;
}

void start_system_opener(const platform::Url& url) {
  // Outcome dropped: the navigation stays cancelled whatever the opener does, and the user's
  // action is spent by the attempt, so a page cannot try again and again on one click.
  for (const auto& command : platform::system_open_commands(url.as_str())) {
    if (platform::run_launcher(command)) break;
  }
}

}  // namespace ostrevan::shell
