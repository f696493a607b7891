// Services the client registers without page commands of their own: they take their settings and
// do their exit work, and every granted command of theirs is not found.
#include <nlohmann/json.hpp>

#include "platform/services.h"

namespace platform {
namespace {

class NamedService : public Plugin {
 public:
  // Only the view is stored; each name passed in this file is a string literal, which lives for
  // the whole program.
  explicit NamedService(std::string_view name) : name_(name) {}
  std::string_view name() const override { return name_; }
  // These services read no settings, so initialization always succeeds.
  Result<void> initialize(const ApplicationHandle& /*app*/) override { return success(); }

 private:
  std::string_view name_;
};

class UpdaterService final : public NamedService {
 public:
  UpdaterService() : NamedService("updater") {}

  Result<void> initialize(const ApplicationHandle& app) override {
    auto entry = app.config().plugins.find("updater");
    // Without an "updater" entry, initialization succeeds and the settings keep their defaults.
    if (entry == app.config().plugins.end()) return success();
    try {
      const nlohmann::json& value = entry->second;
      // value() throws when the entry is not an object or a key holds the wrong type, e.g.
      // "endpoints": "x"; the catch turns this into invalid_input, with the library's message
      // after "updater settings: ".
      settings_.endpoints = value.value("endpoints", std::vector<std::string>{});
      settings_.pubkey = value.value("pubkey", std::string());
      if (auto windows = value.find("windows"); windows != value.end()) {
        // A "windows" member that is not an object throws here and is reported the same way.
        settings_.windows_install_mode = windows->value("installMode", std::string());
      }
    } catch (const nlohmann::json::exception& error) {
      return make_error(ErrorKind::invalid_input, std::string("updater settings: ") + error.what());
    }
    return success();
  }

 private:
  UpdaterSettings settings_;
};

class StoreService final : public NamedService {
 public:
  // The options are only kept; initialization is NamedService's, which always succeeds.
  explicit StoreService(StoreOptions options) : NamedService("store"), options_(options) {}

 private:
  StoreOptions options_;
};

}  // namespace

// Each factory call returns a new, separate service instance.
std::unique_ptr<Plugin> updater_plugin() {
  return std::make_unique<UpdaterService>();
}
std::unique_ptr<Plugin> fs_plugin() {
  return std::make_unique<NamedService>("fs");
}
std::unique_ptr<Plugin> shell_plugin() {
  return std::make_unique<NamedService>("shell");
}
std::unique_ptr<Plugin> notification_plugin() {
  return std::make_unique<NamedService>("notification");
}
std::unique_ptr<Plugin> clipboard_plugin() {
  return std::make_unique<NamedService>("clipboard-manager");
}
std::unique_ptr<Plugin> dialog_plugin() {
  return std::make_unique<NamedService>("dialog");
}
std::unique_ptr<Plugin> store_plugin(StoreOptions options) {
  return std::make_unique<StoreService>(options);
}

}  // namespace platform
