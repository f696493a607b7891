/*
 * Reads custom URL schemes from the configuration's "deep-link" plugin entry, keeps them in a
 * service whose initialize reads them once, and forwards opened URLs to pages as one event. The
 * reader is lenient about missing parts: no entry, a missing or non-object "desktop" member, or no
 * "schemes" key all give an empty list. It is strict about types: a non-array schemes value or any
 * non-text element fails the read with invalid_input, and that failure fails initialization.
 */
#include <nlohmann/json.hpp>

#include "platform/services.h"
#include "services/deep_link_config.h"

namespace platform {

Result<std::vector<std::string>> configured_deep_link_schemes(const AppConfiguration& config) {
  std::vector<std::string> out;
  auto entry = config.plugins.find("deep-link");
  if (entry == config.plugins.end()) return out;
  // Anything else in the entry is not ours to judge.
  const nlohmann::json& settings = entry->second;
  auto desktop = settings.find("desktop");
  if (desktop == settings.end() || !desktop->is_object()) return out;
  auto schemes = desktop->find("schemes");
  if (schemes == desktop->end()) return out;
  if (!schemes->is_array()) {
    return make_error(ErrorKind::invalid_input, "deep-link schemes must be a list");
  }
  // The first bad element ends the read with no partial list: ["myapp", 3] fails at 3 even though
  // "myapp" was already pushed.
  for (const auto& scheme : *schemes) {
    if (!scheme.is_string())
      return make_error(ErrorKind::invalid_input, "a deep-link scheme is text");
    out.push_back(scheme.get<std::string>());
  }
  return out;
}

class DeepLinkService final : public Plugin {
 public:
  std::string_view name() const override { return "deep-link"; }

  Result<void> initialize(const ApplicationHandle& app) override {
    auto schemes = configured_deep_link_schemes(app.config());
    // A bad configuration leaves schemes_ empty and returns the reader's error unchanged.
    if (!schemes) return schemes.error();
    schemes_ = std::move(schemes).value();
    return success();
  }

  const std::vector<std::string>& schemes() const { return schemes_; }

 private:
  std::vector<std::string> schemes_;
};

std::unique_ptr<Plugin> deep_link_plugin() {
  return std::make_unique<DeepLinkService>();
}

DeepLinkService* deep_link_state(const ApplicationHandle& app) {
  return app.plugin_state<DeepLinkService>("deep-link");
}

std::vector<std::string> deep_link_schemes(const DeepLinkService& service) {
  return service.schemes();
}

Result<void> deep_link_open_urls(const ApplicationHandle& app,
                                 const std::vector<std::string>& urls) {
  return app.emit_event(DEEP_LINK_EVENT, nlohmann::json(urls).dump());
}

}  // namespace platform
