// The one form in which the client calls a function of the page it shows.
#pragma once

#include <string>
#include <string_view>

namespace ostrevan::app_page {

// The script that calls the page function `function_name` with `json_argument`, only when the
// page defines it.
std::string page_call_script(std::string_view function_name, std::string_view json_argument);

}  // namespace ostrevan::app_page
