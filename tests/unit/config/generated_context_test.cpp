/*
 * Checks the context that build_generated_context assembles from the generated tables. This covers
 * the policy text, identity and security defaults, plugin settings, package version and metadata,
 * the update signing key and the default window icon. Where possible, expected values come from
 * ostrevan/settings.h, so the tests follow those settings; the rest are literals.
 */
#include "ostrevan/config/generated_context.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>

#include "ostrevan/embedded_assets.h"
#include "ostrevan/settings.h"

namespace ostrevan::config {
namespace {

platform::GeneratedContext make_context() {
  // Passes an empty global hash table, matching the generated tables, whose global table is empty.
  return build_generated_context(assets::EmbeddedAssetTable(), {}, assets::AssetCspHashTable());
}

std::string base64_decode(std::string_view text) {
  // Three bytes for every four characters, before padding is removed.
  std::string out(text.size() / 4 * 3, '\0');
  int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                               reinterpret_cast<const unsigned char*>(text.data()),
                               static_cast<int>(text.size()));
  EXPECT_GE(length, 0);
  // EVP_DecodeBlock counts padding positions as zero bytes in the length it returns, so one or two
  // bytes are removed. For example, 152 characters ending in one "=" give 114 - 0 or 113 bytes,
  // depending on the padding.
  std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  out.resize(static_cast<std::size_t>(length) - padding);
  return out;
}

TEST(GeneratedContext, PolicyIsTheSixDirectivesInOrder) {
  // Spelled out separately from asset_test::client_policy, so the client's text and the tests'
  // text agree only if both are built the same way.
  const std::string expected =
      "default-src 'self'; connect-src 'self' https://" + std::string(settings::www_app_host) +
      " https://*." + std::string(settings::apex_app_host) + " https://*" +
      std::string(settings::backend_auth_host_suffix) + " wss://*" +
      std::string(settings::backend_auth_host_suffix) +
      "; img-src 'self' data: https:; script-src 'self' 'unsafe-inline' https://" +
      std::string(settings::www_app_host) +
      "; style-src 'self' 'unsafe-inline' https:; frame-src https:";
  EXPECT_EQ(make_context().config.security.csp, expected);
}

TEST(GeneratedContext, IdentityAndDefaults) {
  const auto context = make_context();
  const auto& config = context.config;
  EXPECT_EQ(config.product_name, "Ostrevan");
  EXPECT_EQ(config.version, "1.0.3");
  EXPECT_EQ(config.identifier, settings::bundle_identifier);
  EXPECT_TRUE(config.configured_windows.empty()) << "the only window is built in code";
  EXPECT_FALSE(config.security.freeze_prototype);
  EXPECT_FALSE(config.global_page_api);
  EXPECT_FALSE(context.page_api_scripts.has_value());
  // Rewriting is enabled for all directives: the bool form, holding false.
  EXPECT_EQ(std::get<bool>(config.security.disable_asset_csp_modification), false);
  EXPECT_EQ(config.security.capabilities, std::vector<std::string>{"default"});
  ASSERT_TRUE(config.build.dev_url.has_value());
  EXPECT_EQ(config.build.dev_url->as_str(), settings::login_page_url);
  EXPECT_EQ(config.bundle.icons.size(), 5U);
  ASSERT_EQ(context.global_scopes.count("fs"), 1U);
}

TEST(GeneratedContext, PluginSettingsHoldExactlyTheDeepLinkAndUpdaterEntries) {
  const auto plugins = make_context().config.plugins;
  ASSERT_EQ(plugins.size(), 2U);
  EXPECT_EQ(plugins.at("deep-link").dump(), R"({"desktop":{"schemes":["ostrevan"]}})");
  const auto& updater = plugins.at("updater");
  EXPECT_EQ(updater.at("endpoints"),
            nlohmann::json::array({std::string(settings::update_feed_url)}));
  EXPECT_EQ(updater.at("pubkey"), std::string(settings::update_signing_key));
  EXPECT_EQ(updater.at("windows").dump(), R"({"installMode":"passive"})");
  EXPECT_EQ(updater.size(), 3U);
  EXPECT_EQ(plugins.count("store"), 0U) << "a service without an entry runs with its defaults";
}

TEST(GeneratedContext, VersionComparesAsASemanticVersion) {
  const auto version = make_context().package.version;
  EXPECT_EQ(version.major, 1U);
  EXPECT_EQ(version.minor, 0U);
  EXPECT_EQ(version.patch, 3U);
  EXPECT_TRUE(version.pre_release.empty() && version.build.empty());
  auto parse = [](std::string_view text) { return platform::parse_semantic_version(text).value(); };
  // Versions compare by number, so 1.0.10 is later than 1.0.3.
  EXPECT_LT(parse("1.0.2"), version);
  EXPECT_LT(version, parse("1.0.10")) << "1.0.10 is later although it sorts earlier as text";
  // A pre-release sorts before its release. Numeric identifiers compare numerically (2 < 11) and
  // sort before alphanumeric ones.
  EXPECT_LT(parse("1.0.3-beta.2"), version);
  EXPECT_LT(parse("1.0.3-beta.2"), parse("1.0.3-beta.11"));
  EXPECT_LT(parse("1.0.3-1"), parse("1.0.3-alpha"));
  // Build metadata is ignored when comparing.
  EXPECT_EQ(parse("1.0.3+build.7"), version);
  // Rejected: a missing part, an extra part, a leading zero, a non-numeric part, an empty
  // pre-release, and empty text.
  for (std::string_view bad : {"1.0", "1.0.3.4", "01.0.3", "1.0.x", "1.0.3-", ""}) {
    EXPECT_FALSE(platform::parse_semantic_version(bad).ok()) << bad;
  }
}

TEST(GeneratedContext, PackageMetadata) {
  const auto package = make_context().package;
  EXPECT_EQ(package.name, "Ostrevan");
  EXPECT_EQ(package.authors, "Ostrevan");
  EXPECT_EQ(package.description, "Ostrevan desktop client");
  EXPECT_EQ(package.package_name, "ostrevan-desktop");
}

TEST(UpdateSigningKey, IsAMinisignPublicKeyFile) {
  const std::string_view key = settings::update_signing_key;
  // 152 base64 characters decode to 114 bytes: a 56-byte comment line, a newline, a 56-character
  // key line and a final newline.
  ASSERT_EQ(key.size(), 152U);
  const std::string file = base64_decode(key);
  ASSERT_EQ(file.size(), 114U);
  const std::size_t line_end = file.find('\n');
  ASSERT_EQ(line_end, 56U);
  const std::string comment = file.substr(0, line_end);
  const std::string key_line = file.substr(line_end + 1, 56);
  EXPECT_EQ(file.back(), '\n');
  EXPECT_TRUE(comment.starts_with("untrusted comment: "));
  // The last 16 characters of the comment line must be the key id in upper-case hex.
  const std::string key_id_hex = comment.substr(comment.size() - 16);
  EXPECT_EQ(key_id_hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);

  const std::string decoded = base64_decode(key_line);
  // 42 bytes: 2 algorithm bytes, an 8-byte key id and a 32-byte key.
  ASSERT_EQ(decoded.size(), 42U);
  EXPECT_EQ(decoded.substr(0, 2), "Ed");
  // The key id is stored little-endian and printed as a number.
  std::string printed;
  // Bytes 9 down to 2 reverse the stored little-endian key id, so the most significant byte is
  // printed first, to match the comment.
  for (int i = 9; i >= 2; --i) {
    std::array<char, 3> byte{};
    std::snprintf(byte.data(), byte.size(), "%02X",
                  static_cast<unsigned char>(decoded[static_cast<std::size_t>(i)]));
    printed += byte.data();
  }
  EXPECT_EQ(printed, key_id_hex);
}

TEST(WindowIcon, IsA32By32PictureOfTheMarkInTheAccentColour) {
  const auto icon = make_context().default_window_icon;
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->width, 32U);
  EXPECT_EQ(icon->height, 32U);
  // 32 × 32 pixels × 4 bytes of RGBA = 4096.
  ASSERT_EQ(icon->rgba.size(), 4096U);
  std::size_t opaque = 0;
  // Steps one pixel (4 bytes) at a time; offset 3 is alpha.
  for (std::size_t at = 0; at < icon->rgba.size(); at += 4) {
    if (icon->rgba[at + 3] == 255) {
      ++opaque;
      EXPECT_EQ(icon->rgba[at], 0x4f);
      EXPECT_EQ(icon->rgba[at + 1], 0x46);
      EXPECT_EQ(icon->rgba[at + 2], 0xe5);
    }
  }
  // Every fully opaque pixel must have the same colour, and more than 150 of the 1024 pixels must
  // be opaque.
  EXPECT_GT(opaque, 150U);
  // Byte 3 is the alpha of the top-left pixel.
  EXPECT_EQ(icon->rgba[3], 0) << "corners are transparent";
}

}  // namespace
}  // namespace ostrevan::config
