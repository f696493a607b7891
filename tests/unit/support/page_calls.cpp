/*
 * Recognizes a recorded script as a page call by its generated head and a closing ");", and parses
 * the text between them as JSON; the plural form keeps the matches in script order.
 */
#include "ostrevan_test/page_calls.h"

#include "../app_page_call_text.h"

namespace ostrevan_test {

std::optional<nlohmann::json> page_call_argument(std::string_view script,
                                                 std::string_view function_name) {
  const std::string head = ostrevan::page_call_text::app_page_call_head(function_name);
  constexpr std::string_view tail = ");";
  // The length test stops head and tail from overlapping: with a 10-byte head, a script of 11
  // bytes is refused.
  if (script.size() < head.size() + tail.size() || !script.starts_with(head) ||
      !script.ends_with(tail)) {
    return std::nullopt;
  }
  // A matching script whose middle is not JSON throws here rather than yielding nullopt.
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
