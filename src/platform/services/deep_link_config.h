// The custom schemes of the configuration's "deep-link" entry, as the deep-link service reads them.
#pragma once

#include <string>
#include <vector>

#include "platform/context.h"
#include "platform/result.h"

namespace platform {

// {"desktop": {"schemes": [...]}}; no entry, or none for the desktop, is no scheme.
Result<std::vector<std::string>> configured_deep_link_schemes(const AppConfiguration& config);

}  // namespace platform
