// The one form in which the client calls a function of the page it shows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/window.h"

namespace ostrevan::app_page {

// The script that calls the page function `function_name` with `json_argument`, only when the
// page defines it.
std::string page_call_script(std::string_view function_name, std::string_view json_argument);

// The same call, made only by a document whose own origin is one of `origins` (serialised
// origins such as "https://www.ostrevan.app"). The document checks its origin itself, in the
// same run as the call: the engine can commit a navigation, even swap the page's process,
// between the client's look at the address and the script's run.
std::string origin_checked_call_script(const std::vector<std::string>& origins,
                                       std::string_view function_name,
                                       std::string_view json_argument);

// The origins of the hosted application's pages: https on each of its hosts.
std::vector<std::string> app_page_origins();

// The call made only by a document of the hosted application.
std::string app_page_call_script(std::string_view function_name, std::string_view json_argument);

// Calls the page function in the window's page only when that page is the hosted application's,
// both as the window sees it and as the document itself sees it. Any other page is left alone.
platform::Result<void> call_app_page(const platform::AppWindow& window,
                                     std::string_view function_name,
                                     std::string_view json_argument);

}  // namespace ostrevan::app_page
