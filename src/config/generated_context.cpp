/*
 * Assembles the framework's start-up record from compiled-in constants: application configuration,
 * package metadata, embedded assets with their CSP hashes, the window icon, the permission
 * manifests and the command grants. The two constants that must parse, the login page address and
 * the version text, go to fatal_report when they fail. The fs service gets an empty set of global
 * scope lists.
 */
#include "ostrevan/config/generated_context.h"

#include <string>

#include "ostrevan/settings.h"
#include "permission_tables.h"
#include "platform/fatal.h"

namespace ostrevan::config {
namespace {

platform::AppConfiguration build_configuration() {
  platform::AppConfiguration config;
  config.product_name = std::string(PRODUCT_NAME);
  config.version = std::string(VERSION_TEXT);
  config.identifier = std::string(settings::bundle_identifier);

  config.security.csp = std::string(settings::content_security_policy);
  config.security.capabilities = {"default"};

  // The login page address doubles as the development URL, so it has to parse as a URL here.
  auto dev_url = platform::parse_url(settings::login_page_url);
  if (!dev_url) platform::fatal_report("invalid development URL: " + dev_url.error().message);
  config.build.dev_url = std::move(dev_url.value());
  config.build.frontend_dist = "../dist";
  config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.icns", "icons/icon.ico"};

  // Plugin settings are JSON under each service's key; deep-link receives {"desktop": {"schemes":
  // ["ostrevan"]}}, and the updater receives its feed list, signing key and a passive Windows
  // install mode.
  nlohmann::json schemes = nlohmann::json::array({"ostrevan"});
  nlohmann::json desktop = {{"schemes", schemes}};
  config.plugins["deep-link"] = nlohmann::json{{"desktop", desktop}};
  config.plugins["updater"] = nlohmann::json{
      {"endpoints", nlohmann::json::array({std::string(settings::update_feed_url)})},
      {"pubkey", std::string(settings::update_signing_key)},
      {"windows", {{"installMode", "passive"}}},
  };
  return config;
}

platform::PackageMetadata build_package() {
  // VERSION_TEXT fills config.version as text and the package version in parsed form, so the two
  // always agree; text that is not a semantic version goes to fatal_report.
  auto version = platform::parse_semantic_version(VERSION_TEXT);
  if (!version) platform::fatal_report("invalid version: " + version.error().message);
  return platform::PackageMetadata{
      .name = "Ostrevan",
      .version = std::move(version.value()),
      .authors = "Ostrevan",
      .description = "Ostrevan desktop client",
      .package_name = "ostrevan-desktop",
  };
}

}  // namespace

platform::GeneratedContext build_generated_context(
    std::span<const platform::EmbeddedAsset> assets,
    std::span<const platform::CspHash> global_hashes,
    std::span<const platform::AssetCspHashes> asset_hashes) {
  platform::GeneratedContext context;
  context.config = build_configuration();
  context.assets = platform::EmbeddedAssetProvider(assets, global_hashes, asset_hashes);
  context.package = build_package();
  context.default_window_icon = default_window_icon();
  context.permission_manifests = build_permission_manifests();
  context.command_grants = build_command_grants();
  context.global_scopes["fs"] = platform::ScopeLists{};
  return context;
}

}  // namespace ostrevan::config
