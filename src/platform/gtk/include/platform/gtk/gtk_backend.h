// The real backend: GTK3 and WebKitGTK 4.1 on X11.
#pragma once

#include <functional>

#include "platform/backend.h"
#include "platform/result.h"

typedef struct _WebKitWebContext
    WebKitWebContext;  // NOLINT(modernize-use-using): WebKit's own form

namespace platform::gtk {

// Runs on the application's web context once it is made, before any window uses it; an error
// fails the first window.
using WebContextSetup = std::function<Result<void>(WebKitWebContext* context)>;

BackendPtr make_backend(WebContextSetup setup = nullptr);

}  // namespace platform::gtk
