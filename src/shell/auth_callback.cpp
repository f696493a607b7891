/*
 * Turns sign-in callback addresses from two sources, deep-link events and the arguments of a
 * second launch, into calls to the sign-in function of the main window's page. Both sources end in
 * deliver_auth_callback, which tests the prefix, raises the window and passes the text as a JSON
 * string literal. A deep-link payload is taken whole or not at all. A second launch raises the
 * window even when it carries no callback.
 */
#include "ostrevan/shell/auth_callback.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "ostrevan/app_page/page_call.h"
#include "ostrevan/config/main_window.h"
#include "platform/json.h"
#include "platform/url.h"

namespace ostrevan::shell {
namespace {

// If the text cannot be written as JSON, the argument becomes an empty string literal, so the page
// call still gets a well-formed argument.
std::string auth_callback_argument(std::string_view callback_url) {
  auto json = platform::write_json_string(callback_url);
  return json ? json.value() : "\"\"";
}

// Each step is tried even when an earlier one fails; their results are discarded.
void raise_window(const platform::AppWindow& window) {
  (void)window.unminimize_window();
  (void)window.show_window();
  (void)window.focus_window();
}

}  // namespace

bool is_auth_callback(std::string_view text) {
  return text.starts_with(AUTH_CALLBACK_PREFIX);
}

// One non-string element or one address that fails to parse returns nullopt, never a partial list.
std::optional<std::vector<platform::Url>> deep_link_urls(const std::string& payload) {
  // The JSON reader skips a leading byte-order mark, which is not whitespace of the payload form.
  if (payload.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(payload);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  if (!value.is_array()) return std::nullopt;
  std::vector<platform::Url> urls;
  urls.reserve(value.size());
  for (const auto& element : value) {
    if (!element.is_string()) return std::nullopt;
    auto url = platform::parse_url(element.get_ref<const std::string&>());
    if (!url) return std::nullopt;
    urls.push_back(std::move(url.value()));
  }
  return urls;
}

std::string auth_callback_script(std::string_view callback_url) {
  return app_page::app_page_call_script(AUTH_CALLBACK_FUNCTION,
                                        auth_callback_argument(callback_url));
}

void handle_deep_link_event(const platform::ApplicationHandle& app, const std::string& payload) {
  auto urls = deep_link_urls(payload);
  if (!urls) return;
  auto window = app.window_by_label(config::MAIN_WINDOW_LABEL);
  if (!window) return;
  // Addresses go in payload order; those without the prefix are dropped inside
  // deliver_auth_callback.
  for (const auto& url : *urls) deliver_auth_callback(*window, url.as_str());
}

void deliver_auth_callback(const platform::AppWindow& window, std::string_view text) {
  // Deep-link addresses reach this point untested, so the prefix is checked here.
  if (!is_auth_callback(text)) return;
  raise_window(window);
  // The callback carries a sign-in secret: only the hosted application's page may have it.
  (void)app_page::call_app_page(window, AUTH_CALLBACK_FUNCTION, auth_callback_argument(text));
}

void handle_second_instance(const platform::ApplicationHandle& app,
                            const std::vector<std::string>& args, const std::string& /*cwd*/) {
  auto window = app.window_by_label(config::MAIN_WINDOW_LABEL);
  if (!window) return;
  raise_window(*window);
  // Only the first matching argument is delivered; any later callbacks are ignored.
  auto callback = std::find_if(args.begin(), args.end(),
                               [](const std::string& arg) { return is_auth_callback(arg); });
  if (callback != args.end()) deliver_auth_callback(*window, *callback);
}

}  // namespace ostrevan::shell
