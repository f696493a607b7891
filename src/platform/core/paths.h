#pragma once

#include <string_view>

#include "platform/app.h"

namespace platform {

// The XDG config, cache and data directories of this user, each with a folder named after
// `identifier`.
AppPaths resolve_app_paths(std::string_view identifier);

}  // namespace platform
