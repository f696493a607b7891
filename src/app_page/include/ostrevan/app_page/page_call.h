// The one form in which the client calls a function of the page it shows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/window.h"

namespace ostrevan::app_page {

// The start-up script that takes the client's page calls in the page's own world: each window whose
// page the client calls runs it in every top document, ahead of the page's own scripts.
std::string_view page_call_relay_script();

// The script, for the client's own script world, that calls the page function `function_name`
// with `json_argument` when the page defines it, only in a document whose own origin is one of
// `origins` (serialised origins such as "https://www.ostrevan.app"). The document's origin is
// tested where the page cannot reach, in the same run as the call: the engine can commit a
// navigation, even swap the page's process, between the client's look at the address and the
// script's run. A document with an opaque origin (a sandbox) matches no origin.
std::string origin_checked_call_script(const std::vector<std::string>& origins,
                                       std::string_view function_name,
                                       std::string_view json_argument);

// The origins of the hosted application's pages: https on each of its hosts.
std::vector<std::string> app_page_origins();

// The call made only by a document of the hosted application.
std::string app_page_call_script(std::string_view function_name, std::string_view json_argument);

// Calls the page function in the window's page only when that page is the hosted application's,
// both as the window sees its address and as the document's own origin is. Any other page is
// left alone.
platform::Result<void> call_app_page(const platform::AppWindow& window,
                                     std::string_view function_name,
                                     std::string_view json_argument);

}  // namespace ostrevan::app_page
