// The per-application directories as the client asks for them.
#pragma once

#include <filesystem>

#include "platform/app.h"
#include "platform/result.h"

namespace platform {

// The per-user cache directory of this application: the XDG cache directory joined with the
// identifier. An error when no home directory could be found.
Result<std::filesystem::path> app_cache_dir(const ApplicationHandle& app);

}  // namespace platform
