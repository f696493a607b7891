#include "ostrevan_test/page_calls.h"

#include "ostrevan/app_page/page_call.h"

namespace ostrevan_test {

std::optional<nlohmann::json> page_call_argument(std::string_view script,
                                                 std::string_view function_name) {
  // The form is the client's own: cut at a marker where the argument goes.
  constexpr std::string_view marker = "\x01";
  const std::string form = ostrevan::app_page::page_call_script(function_name, marker);
  const auto at = form.find(marker);
  const std::string_view head = std::string_view(form).substr(0, at);
  const std::string_view tail = std::string_view(form).substr(at + marker.size());
  if (script.size() < head.size() + tail.size() || !script.starts_with(head) ||
      !script.ends_with(tail)) {
    return std::nullopt;
  }
  return nlohmann::json::parse(
      script.substr(head.size(), script.size() - head.size() - tail.size()));
}

std::vector<nlohmann::json> page_call_arguments(const std::vector<std::string>& scripts,
                                                std::string_view function_name) {
  std::vector<nlohmann::json> found;
  for (const auto& script : scripts) {
    if (auto argument = page_call_argument(script, function_name)) found.push_back(*argument);
  }
  return found;
}

}  // namespace ostrevan_test
