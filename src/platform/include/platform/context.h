// The compiled-in record the application is built from: configuration, package metadata, the
// embedded assets and the permission tables. The client fills it in; the platform reads it.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/permissions.h"
#include "platform/url.h"

namespace platform {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;

  // Build labels never take part in precedence; a pre-release sorts before its release.
  friend std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b);
  friend bool operator==(const SemanticVersion& a, const SemanticVersion& b) {
    return (a <=> b) == std::strong_ordering::equal;
  }
};

Result<SemanticVersion> parse_semantic_version(std::string_view text);

enum class CspHashKind { script, style };

struct CspHash {
  CspHashKind kind;
  std::string_view source;  // "'sha256-…'"
};

struct EmbeddedAsset {
  std::string_view key;                  // "/index.html"
  std::span<const std::uint8_t> brotli;  // compressed bytes, used in place
};

struct AssetCspHashes {
  std::string_view key;
  std::span<const CspHash> hashes;
};

// The asset server's view of the compiled-in tables. The tables stay where the build put them;
// the provider keeps only their descriptors.
class EmbeddedAssetProvider {
 public:
  EmbeddedAssetProvider() = default;
  EmbeddedAssetProvider(std::span<const EmbeddedAsset> assets,
                        std::span<const CspHash> global_hashes,
                        std::span<const AssetCspHashes> asset_hashes)
      : assets_(assets), global_hashes_(global_hashes), asset_hashes_(asset_hashes) {}

  void setup() const {}
  // Decompresses on every call; nothing is cached. Nothing when the key is absent or the stream
  // does not decode.
  std::optional<std::string> get_embedded_asset(std::string_view key) const;
  std::span<const EmbeddedAsset> iter_embedded_assets() const { return assets_; }
  std::vector<CspHash> embedded_asset_csp_hashes(std::string_view key) const;

 private:
  std::span<const EmbeddedAsset> assets_;
  std::span<const CspHash> global_hashes_;
  std::span<const AssetCspHashes> asset_hashes_;
};

// Either the flag form (true: the asset server changes no directive) or the names of the
// directives it must leave alone.
using DisableCspModification = std::variant<bool, std::vector<std::string>>;

bool csp_modification_allowed(const DisableCspModification& setting, std::string_view directive);

struct AssetProtocolSettings {
  bool enabled = false;
  std::vector<std::string> scope;
};

struct SecuritySettings {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  DisableCspModification disable_asset_csp_modification = false;
  AssetProtocolSettings asset_protocol;
  bool isolation_pattern = false;         // pages call the native side directly
  std::vector<std::string> capabilities;  // references by identifier
  std::optional<std::map<std::string, std::string>> headers;
};

struct BuildSettings {
  std::optional<Url> dev_url;
  std::string frontend_dist;
};

struct BundleSettings {
  std::vector<std::string> icons;
  std::string macos_minimum_system_version = "10.13";
  std::string ios_minimum_system_version = "14.0";
  std::string rpm_release = "1";
};

// Service name to that service's settings. JSON objects keep their keys sorted.
using PluginSettings = std::map<std::string, nlohmann::json>;

struct WindowSettings {};

struct AppConfiguration {
  std::optional<std::string> product_name;
  std::optional<std::string> executable_name;
  std::optional<std::string> version;
  std::string identifier;
  std::vector<WindowSettings> configured_windows;
  SecuritySettings security;
  bool private_window_api = false;
  bool global_page_api = false;
  bool toolkit_app_id = false;
  BuildSettings build;
  BundleSettings bundle;
  PluginSettings plugins;
};

struct PackageMetadata {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct Image {
  std::span<const std::uint8_t> rgba;  // rows from the top, 4 bytes a pixel
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct GeneratedContext {
  AppConfiguration config;
  EmbeddedAssetProvider assets;
  std::optional<Image> default_window_icon;
  std::optional<std::vector<std::uint8_t>> app_icon;
  std::optional<Image> tray_icon;
  PackageMetadata package;
  PermissionManifestTable permission_manifests;
  CommandAccessTable command_grants;
  CommandAccessTable denied_command_grants;
  CommandScopeTable command_scopes;
  GlobalScopeTable global_scopes;
  std::optional<std::vector<std::string>> page_api_scripts;
};

}  // namespace platform
