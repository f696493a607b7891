#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/context.h"
#include "platform/result.h"

namespace platform {

// The application protocol: the framework's own origin for built-in pages.
inline constexpr std::string_view APP_PROTOCOL_SCHEME = "ovapp";
inline constexpr std::string_view APP_PROTOCOL_ORIGIN = "ovapp://localhost";

struct AssetResponse {
  int status = 200;
  std::string body;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Serves one request of the web view to the application protocol. `window_origin` is the origin of
// the address the web view was created with. Not found is an error.
Result<AssetResponse> serve_app_asset(const GeneratedContext& context, std::string_view request_url,
                                      std::string_view window_origin);

}  // namespace platform
