// The asset server's pieces below its public entry point, open to the unit tests: the request
// path rules and the serving itself with the random source passed in.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/asset_server.h"

namespace platform::asset_server {

// Draws one nonce value. The public entry point reads the operating system's random source.
using NonceSource = std::function<std::uint64_t()>;

// The asset path a request URL names, without its leading "/"; "index.html" when it names none.
std::string request_path(std::string_view request_url);

// The media type served for an asset key.
std::string_view content_type_for(std::string_view key);

Result<AssetResponse> serve(const GeneratedContext& context, std::string_view request_url,
                            std::string_view window_origin, const NonceSource& next_nonce);

}  // namespace platform::asset_server
