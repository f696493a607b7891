#include "ostrevan/app_page/page_call.h"

#include "ostrevan/app_page/app_page.h"
#include "ostrevan/settings.h"
#include "platform/json.h"

namespace ostrevan::app_page {

std::string page_call_script(std::string_view function_name, std::string_view json_argument) {
  std::string script = "window.";
  script += function_name;
  script += " && window.";
  script += function_name;
  script += "(";
  script += json_argument;
  script += ");";
  return script;
}

std::string origin_checked_call_script(const std::vector<std::string>& origins,
                                       std::string_view function_name,
                                       std::string_view json_argument) {
  // Strict comparisons of the unforgeable `location.origin` only: a page can replace any method
  // (Array.prototype.includes, String.prototype.startsWith) but not these.
  std::string check = "(";
  for (const std::string& origin : origins) {
    if (check.size() > 1) check += " || ";
    // An origin the writer refuses matches no document.
    auto quoted = platform::write_json_string(origin);
    check += "location.origin === " + (quoted ? quoted.value() : std::string("null"));
  }
  if (origins.empty()) check += "false";
  check += ") && ";
  return check + page_call_script(function_name, json_argument);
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
  return window.evaluate_script_on_page([](const platform::Url& url) { return is_app_page(url); },
                                        app_page_call_script(function_name, json_argument));
}

}  // namespace ostrevan::app_page
