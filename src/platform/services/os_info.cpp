// The operating-system information service: what pages may ask about this machine.
#include <sys/utsname.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "platform/services.h"

namespace platform {
namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::optional<utsname> system_name() {
  utsname name{};
  if (uname(&name) != 0) return std::nullopt;
  return name;
}

// The language tag of the messages locale ("en_US.UTF-8" gives "en-US"); nothing for the portable
// "C" and "POSIX" locales, which name no language.
nlohmann::json locale_tag() {
  const char* value = nullptr;
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    value = std::getenv(variable);  // NOLINT(concurrency-mt-unsafe): nothing here sets it
    if (value != nullptr && *value != '\0') break;
  }
  if (value == nullptr || *value == '\0') return nullptr;
  std::string tag(value);
  tag = tag.substr(0, tag.find_first_of(".@"));
  if (tag.empty() || tag == "C" || tag == "POSIX") return nullptr;
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  return tag;
}

// The distribution's version, or the kernel's release when the system does not say.
nlohmann::json os_version() {
  std::ifstream release("/etc/os-release");
  std::string line;
  while (std::getline(release, line)) {
    if (!line.starts_with("VERSION_ID=")) continue;
    std::string value = line.substr(11);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    if (!value.empty()) return value;
  }
  if (auto name = system_name()) return std::string(name->release);
  return nullptr;
}

nlohmann::json os_arch() {
  if (auto name = system_name()) return std::string(name->machine);
  return nullptr;
}

nlohmann::json os_type() {
  if (auto name = system_name()) return lower(name->sysname);
  return nullptr;
}

nlohmann::json os_platform() {
  return "linux";
}

nlohmann::json os_family() {
  return "unix";
}

// Executables on this system carry no extension.
nlohmann::json os_exe_extension() {
  return "";
}

struct OsCommand {
  std::string_view name;
  nlohmann::json (*answer)();
};

constexpr std::array<OsCommand, 7> OS_COMMANDS = {{
    {"arch", os_arch},
    {"exe_extension", os_exe_extension},
    {"family", os_family},
    {"locale", locale_tag},
    {"os_type", os_type},
    {"platform", os_platform},
    {"version", os_version},
}};

class OsService final : public Plugin {
 public:
  std::string_view name() const override { return "os"; }
  Result<void> initialize(const ApplicationHandle& /*app*/) override { return success(); }

  bool has_command(std::string_view command) const override { return find(command) != nullptr; }

  Result<nlohmann::json> invoke_command(const ApplicationHandle& /*app*/, std::string_view command,
                                        const nlohmann::json& /*args*/) override {
    const OsCommand* found = find(command);
    if (found == nullptr) {
      return make_error(ErrorKind::not_found, "no command " + std::string(command));
    }
    return found->answer();
  }

 private:
  static const OsCommand* find(std::string_view command) {
    for (const auto& entry : OS_COMMANDS) {
      if (entry.name == command) return &entry;
    }
    return nullptr;
  }
};

}  // namespace

std::unique_ptr<Plugin> os_plugin() {
  return std::make_unique<OsService>();
}

}  // namespace platform
