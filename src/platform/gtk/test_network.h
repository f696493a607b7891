// The backend's side of the test network overrides.
#pragma once

#include <webkit2/webkit2.h>

#include "core/backend.h"

namespace platform::gtk {

// Applies the overrides, when any were set, to a new web context.
Result<void> apply_test_network_overrides(WebKitWebContext* context);

}  // namespace platform::gtk
