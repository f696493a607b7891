#include "ostrevan/signed_downloads/download_origin.h"

#include <string>

#include "ostrevan/settings.h"

namespace ostrevan::signed_downloads {

bool is_trusted_download_origin(const platform::Url& url) {
  if (platform::url_scheme(url) != "blob") return false;
  // The URL parser gives a blob URL the origin of the URL inside it (opaque unless http or https),
  // with the host lower-cased and a default port dropped.
  const std::string origin = platform::origin_ascii_serialization(platform::url_origin(url));
  return origin == "https://" + std::string(settings::apex_app_host) ||
         origin == "https://" + std::string(settings::www_app_host);
}

}  // namespace ostrevan::signed_downloads
