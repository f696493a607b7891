// Deep-link payloads and the page call they become: whatever a payload holds, each address it
// yields reaches the page as one JSON string argument that reads back as the address, so no
// payload can add script of its own to the call.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "../unit/app_page_call_text.h"
#include "fuzz_check.h"
#include "ostrevan/shell/auth_callback.h"

namespace {

const std::string CALL_HEAD =
    ostrevan::page_call_text::app_page_call_head("__ostrevanAuthCallback");
constexpr std::string_view CALL_TAIL = ");";

void check_call(std::string_view address) {
  const std::string script = ostrevan::shell::auth_callback_script(address);
  FUZZ_CHECK(script.starts_with(CALL_HEAD));
  FUZZ_CHECK(script.ends_with(CALL_TAIL));
  const std::string_view argument(script.data() + CALL_HEAD.size(),
                                  script.size() - CALL_HEAD.size() - CALL_TAIL.size());
  const auto value = nlohmann::json::parse(argument, nullptr, /*allow_exceptions=*/false);
  FUZZ_CHECK(value.is_string());
  // Text that is not UTF-8 cannot be a JSON string; it becomes the empty argument.
  FUZZ_CHECK(value.get_ref<const std::string&>() == address ||
             value.get_ref<const std::string&>().empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string payload(reinterpret_cast<const char*>(data), size);
  if (const auto urls = ostrevan::shell::deep_link_urls(payload)) {
    for (const auto& url : *urls) check_call(url.as_str());
  }
  check_call(payload);
  return 0;
}
