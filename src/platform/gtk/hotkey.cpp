// System-wide hot keys. The X11 key grab is not built yet; until then registration says so.
#include "backend.h"

namespace platform::gtk {

// The handler is a sink in the backend interface (the in-memory backend keeps it), so it stays by
// value even though this stand-in has nothing to keep yet.
// NOLINTBEGIN(performance-unnecessary-value-param)
Result<void> GtkBackend::register_hot_key(const ApplicationHandle& /*app*/,
                                          const HotKeyBinding& /*binding*/,
                                          std::function<void(ShortcutState)> /*on_event*/) {
  assert_main_thread();
  return make_error(ErrorKind::unsupported, "global hot keys are not available yet");
}
// NOLINTEND(performance-unnecessary-value-param)

Result<void> GtkBackend::unregister_hot_key(const HotKeyBinding& /*binding*/) {
  assert_main_thread();
  return make_error(ErrorKind::not_found, "the hot key is not registered");
}

}  // namespace platform::gtk
