// Where a signed document may come from: a blob URL of the hosted application's production
// origins, never its development host.
#pragma once

#include "platform/url.h"

namespace ostrevan::signed_downloads {

bool is_trusted_download_origin(const platform::Url& url);

}  // namespace ostrevan::signed_downloads
