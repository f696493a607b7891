// The application service: what pages may ask about the running application.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/app.h"

namespace platform {

bool app_service_has_command(std::string_view command);
Result<nlohmann::json> invoke_app_command(const ApplicationHandle& app, std::string_view command);

}  // namespace platform
