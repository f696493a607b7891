// The application protocol on any request address, and the policy text it edits: every request
// is answered with the splash page, whatever its path, and a policy written back reads as the
// same policy.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "assets/asset_server_internal.h"
#include "assets/csp.h"
#include "fuzz_check.h"
#include "ostrevan/config/generated_context.h"
#include "ostrevan/embedded_assets.h"

namespace {

const platform::GeneratedContext& client_context() {
  static const platform::GeneratedContext context = ostrevan::config::build_generated_context(
      ostrevan::assets::EmbeddedAssetTable(), ostrevan::assets::GlobalCspHashTable(),
      ostrevan::assets::AssetCspHashTable());
  return context;
}

// Every path falls back to the splash page, so every request is answered with it.
void check_request(std::string_view url) {
  const auto response =
      platform::asset_server::serve(client_context(), url, "ovapp://localhost", [] { return 7; });
  FUZZ_CHECK(response.ok());
  FUZZ_CHECK(response->status == 200);
  FUZZ_CHECK(response->content_type == "text/html");
}

void check_policy(std::string_view text) {
  const auto policy = platform::csp::parse_policy(text);
  const std::string written = platform::csp::serialize_policy(policy);
  const auto again = platform::csp::parse_policy(written);
  FUZZ_CHECK(again.size() == policy.size());
  for (std::size_t i = 0; i < policy.size(); ++i) {
    FUZZ_CHECK(again[i].name == policy[i].name);
    FUZZ_CHECK(again[i].sources == policy[i].sources);
  }
  FUZZ_CHECK(platform::csp::serialize_policy(again) == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_request(text);
  check_request(std::string(platform::APP_PROTOCOL_ORIGIN) + std::string(text));
  check_policy(text);
  return 0;
}
