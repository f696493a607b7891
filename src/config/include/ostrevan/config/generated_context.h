// The compiled-in configuration: everything the framework needs to start the client, built once
// at start-up from constants.
#pragma once

#include <span>
#include <string_view>

#include "ostrevan/settings.h"
#include "platform/context.h"

namespace ostrevan::config {

inline constexpr std::string_view PRODUCT_NAME = "Ostrevan";
inline constexpr std::string_view VERSION_TEXT = settings::version;

// Builds the record the application is built from. Straight-line code over constants; a broken
// invariant (a constant that does not parse) is fatal.
platform::GeneratedContext build_generated_context(
    std::span<const platform::EmbeddedAsset> assets,
    std::span<const platform::CspHash> global_hashes,
    std::span<const platform::AssetCspHashes> asset_hashes);

// The 32 x 32 RGBA picture of the product's mark.
platform::Image default_window_icon();

}  // namespace ostrevan::config
