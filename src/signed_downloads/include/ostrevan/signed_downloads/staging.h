// The private place a signed document is downloaded to before anyone sees it.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/app.h"
#include "platform/result.h"

namespace ostrevan::signed_downloads {

inline constexpr int STAGING_ATTEMPTS = 8;
inline constexpr std::string_view STAGING_ROOT = "native-signed-downloads";
inline constexpr std::string_view STAGED_FILE_NAME = "artifact.pdf";
inline constexpr std::string_view STAGING_UNAVAILABLE = "Staging unavailable";

// Creates a fresh directory cache / STAGING_ROOT / download-<pid>-<n> (mode 0700) with an empty
// staged file in it (mode 0600), made new so that nothing planted there is followed, and gives
// the file's path. A failure leaves no directory of its own behind.
platform::Result<std::filesystem::path> stage_signed_download(
    const platform::ApplicationHandle& app);

// The same under a given cache directory.
platform::Result<std::filesystem::path> stage_signed_download_in(
    const std::filesystem::path& cache);

}  // namespace ostrevan::signed_downloads
