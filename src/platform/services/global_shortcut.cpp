/*
 * Registers global hot keys with the backend on behalf of one shared handler. The builder collects
 * the bindings and the handler, and plugin_builder_build moves them into the service. The
 * service's initialize binds each binding in order and stops at the first failure.
 * register_global_shortcut adds bindings later from the main thread. Every binding the backend
 * accepted is recorded once, so on_exit can unregister them all, ignoring each unregistration's
 * result.
 */
#include <algorithm>

#include "core/app_core.h"
#include "core/backend.h"
#include "platform/fatal.h"
#include "platform/services.h"

namespace platform {

class GlobalShortcutService final : public Plugin {
 public:
  GlobalShortcutService(std::vector<HotKeyBinding> shortcuts, ShortcutHandler handler)
      : shortcuts_(std::move(shortcuts)),
        handler_(std::make_shared<ShortcutHandler>(std::move(handler))) {}

  std::string_view name() const override { return "global-shortcut"; }

  Result<void> initialize(const ApplicationHandle& app) override {
    for (const auto& binding : shortcuts_) {
      // On a failure the bindings made before it stay registered and recorded, so on_exit still
      // releases them.
      if (auto registered = bind(app, binding); !registered) return registered;
    }
    return success();
  }

  void on_exit(const ApplicationHandle& app) override {
    for (const auto& binding : registered_) (void)backend_of(app).unregister_hot_key(binding);
    registered_.clear();
  }

  Result<void> bind(const ApplicationHandle& app, const HotKeyBinding& binding) {
    // The registration shares the handler rather than pointing at the service, so a key event
    // that arrives while the services are being torn down finds a live handler or none.
    auto result = backend_of(app).register_hot_key(
        app, binding, [handler = handler_, weak = app.downgrade(), binding](ShortcutState state) {
          auto alive = weak.lock();
          // The event is dropped when the application is gone or when no handler was given to the
          // builder.
          if (!alive || !*handler) return;
          (*handler)(*alive, binding, state);
        });
    // A rejected binding is not recorded, and binding an accepted one again does not add a second
    // entry, so on_exit unregisters it once.
    if (result && std::find(registered_.begin(), registered_.end(), binding) == registered_.end()) {
      registered_.push_back(binding);
    }
    return result;
  }

 private:
  std::vector<HotKeyBinding> shortcuts_;
  std::shared_ptr<ShortcutHandler> handler_;
  std::vector<HotKeyBinding> registered_;
};

GlobalShortcutBuilder& GlobalShortcutBuilder::with_shortcuts(std::vector<HotKeyBinding> shortcuts) {
  shortcuts_ = std::move(shortcuts);
  return *this;
}

GlobalShortcutBuilder& GlobalShortcutBuilder::with_handler(ShortcutHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

std::unique_ptr<Plugin> GlobalShortcutBuilder::plugin_builder_build() {
  return std::make_unique<GlobalShortcutService>(std::move(shortcuts_), std::move(handler_));
}

GlobalShortcutService* global_shortcut_state(const ApplicationHandle& app) {
  return app.plugin_state<GlobalShortcutService>("global-shortcut");
}

Result<void> register_global_shortcut(const ApplicationHandle& app, const HotKeyBinding& binding) {
  GlobalShortcutService* service = global_shortcut_state(app);
  // A missing service is fatal even before the thread check, so calling this without the plugin is
  // a programming error rather than a returned error.
  if (service == nullptr) fatal_report("the global-shortcut service is not running");
  if (!app.is_main_thread()) {
    return make_error(ErrorKind::not_ready, "hot keys are registered on the main thread");
  }
  return service->bind(app, binding);
}

}  // namespace platform
