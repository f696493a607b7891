/*
 * Answers the questions pages may ask about the running application through a fixed table of six
 * named commands, each a function from the application handle to a JSON value. find_command
 * searches the table linearly by exact name. app_service_has_command tests a name, and
 * invoke_app_command runs the matching answer or reports not_found.
 */
#include "core/app_commands.h"

#include <array>
#include <functional>

#include "platform/page_commands.h"

namespace platform {
namespace {

// Gives "1.2.3-beta+7" for 1.2.3 with pre-release "beta" and build "7". An empty part adds no
// separator, so plain 1.2.3 gives "1.2.3".
std::string version_text(const SemanticVersion& version) {
  std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                     std::to_string(version.patch);
  if (!version.pre_release.empty()) text += "-" + version.pre_release;
  if (!version.build.empty()) text += "+" + version.build;
  return text;
}

nlohmann::json app_version(const ApplicationHandle& app) {
  const auto& config = app.config();
  // A configured version takes precedence over the package version.
  return config.version ? *config.version : version_text(app.context().package.version);
}

nlohmann::json app_name(const ApplicationHandle& app) {
  const auto& config = app.config();
  // A configured product name takes precedence over the package name.
  return config.product_name ? *config.product_name : app.context().package.name;
}

nlohmann::json app_identifier(const ApplicationHandle& app) {
  return app.config().identifier;
}

// The client runs from wherever it was installed; no package format stamps the binary.
nlohmann::json app_bundle_type(const ApplicationHandle& /*app*/) {
  // Always JSON null.
  return nullptr;
}

nlohmann::json app_framework_version(const ApplicationHandle& /*app*/) {
  return std::string(framework_version());
}

nlohmann::json app_supports_multiple_windows(const ApplicationHandle& /*app*/) {
  return true;
}

struct AppCommand {
  std::string_view name;
  nlohmann::json (*answer)(const ApplicationHandle&);
};

// Adding a command means adding an entry here and raising the array size to match.
constexpr std::array<AppCommand, 6> APP_COMMANDS = {{
    {"version", app_version},
    {"name", app_name},
    {"identifier", app_identifier},
    {"bundle_type", app_bundle_type},
    {FRAMEWORK_VERSION_COMMAND, app_framework_version},
    {"supports_multiple_windows", app_supports_multiple_windows},
}};

const AppCommand* find_command(std::string_view name) {
  for (const auto& command : APP_COMMANDS) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

}  // namespace

std::string_view framework_version() {
  return OSTREVAN_FRAMEWORK_VERSION;
}

bool app_service_has_command(std::string_view command) {
  return find_command(command) != nullptr;
}

Result<nlohmann::json> invoke_app_command(const ApplicationHandle& app, std::string_view command) {
  const AppCommand* found = find_command(command);
  if (found == nullptr) {
    // The error message carries the unknown name.
    return make_error(ErrorKind::not_found, "no command " + std::string(command));
  }
  return found->answer(app);
}

}  // namespace platform
