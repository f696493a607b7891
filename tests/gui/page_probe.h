// Reading a page from the test: its web view in a window, and async functions run in its own
// world, whatever its policy allows.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

namespace gui_test {

// Runs `body` as an async function in the page's own world and parses the JSON text it returns;
// a failure of the test, and null, when the page throws or does not answer in time. The bound
// only catches a page that never answers: a web process just started on a loaded machine can
// take seconds over its first answer.
nlohmann::json ask_page(WebKitWebView* view, const std::string& body,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace gui_test
