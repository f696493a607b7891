/*
 * Turns a page-function call into script text and hands it to a window. origin_checked_call_script
 * appends a call after the world script, passing a JSON array of quoted origins, the quoted
 * function name and the argument as given. app_page_origins builds the https origins of the three
 * configured hosts, app_page_call_script fixes those as the allowed list, and call_app_page
 * evaluates the result in the window with is_app_page as the address test.
 */
#include "ostrevan/app_page/page_call.h"

#include "ostrevan/app_page/app_page.h"
#include "ostrevan/app_page/page_call_relay_script.h"
#include "ostrevan/app_page/page_call_world_script.h"
#include "ostrevan/settings.h"
#include "platform/json.h"

namespace ostrevan::app_page {
namespace {

// A text the writer refuses (not UTF-8) becomes `null`, which matches no origin and names no
// function.
std::string string_literal(std::string_view text) {
  auto quoted = platform::write_json_string(text);
  return quoted ? quoted.value() : std::string("null");
}

}  // namespace

std::string_view page_call_relay_script() {
  return scripts::page_call_relay_script;
}

std::string origin_checked_call_script(const std::vector<std::string>& origins,
                                       std::string_view function_name,
                                       std::string_view json_argument) {
  std::string list = "[";
  for (const std::string& origin : origins) {
    // A comma precedes each origin but the first: the list is "[" alone, of size 1, until one
    // origin is added.
    if (list.size() > 1) list += ",";
    list += string_literal(origin);
  }
  list += "]";
  std::string script(scripts::page_call_world_script);
  script += "(" + list + "," + string_literal(function_name) + ",";
  // The argument is pasted as written, unlike the origins and the name, so it must already be a
  // JSON value.
  script += json_argument;
  script += ");";
  return script;
}

std::vector<std::string> app_page_origins() {
  std::vector<std::string> origins;
  for (std::string_view host :
       {settings::apex_app_host, settings::www_app_host, settings::dev_app_host}) {
    origins.push_back("https://" + std::string(host));
  }
  return origins;
}

std::string app_page_call_script(std::string_view function_name, std::string_view json_argument) {
  return origin_checked_call_script(app_page_origins(), function_name, json_argument);
}

platform::Result<void> call_app_page(const platform::AppWindow& window,
                                     std::string_view function_name,
                                     std::string_view json_argument) {
  return window.evaluate_isolated_script_on_page(
      [](const platform::Url& url) { return is_app_page(url); },
      app_page_call_script(function_name, json_argument));
}

}  // namespace ostrevan::app_page
