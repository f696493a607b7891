// The custom schemes of the configuration's "deep-link" entry, read where the deep-link service
// and the single-instance service both need them.
#pragma once

#include <string>
#include <vector>

#include "platform/context.h"
#include "platform/result.h"

namespace platform {

// {"desktop": {"schemes": [...]}}; no entry, or none for the desktop, is no scheme.
Result<std::vector<std::string>> configured_deep_link_schemes(const AppConfiguration& config);

}  // namespace platform
