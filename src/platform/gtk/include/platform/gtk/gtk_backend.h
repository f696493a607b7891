// The real backend: GTK3 and WebKitGTK 4.1 on X11.
#pragma once

#include "platform/backend.h"

namespace platform::gtk {

BackendPtr make_backend();

}  // namespace platform::gtk
