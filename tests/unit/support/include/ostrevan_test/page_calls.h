// Reads back the calls the client made into a page of the hosted application (the script of the
// client's own world that tests the document's origin, then hands the page the call) from the
// isolated scripts a memory window recorded.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrevan_test {

// The argument of `script` if it is an app-page call of the page function `function_name`.
std::optional<nlohmann::json> page_call_argument(std::string_view script,
                                                 std::string_view function_name);
// The arguments of every call of `function_name` among `scripts`, in order.
std::vector<nlohmann::json> page_call_arguments(const std::vector<std::string>& scripts,
                                                std::string_view function_name);

}  // namespace ostrevan_test
