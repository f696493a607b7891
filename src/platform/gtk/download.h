// Downloads of the web context, handed to the download hook of the view that started them.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

#include "core/download_destinations.h"
#include "core/download_names.h"

namespace platform::gtk {

class WebContextHolder;

// "download-started" of the web context: follows the download through its decision and its end.
void on_download_started(WebKitWebContext* context, WebKitDownload* download,
                         WebContextHolder* owner);

// The engine writes a download as "<name>.wkdownload" and renames it once complete; it fails, and
// says nothing, when that longer name does not fit. WebKit also deletes an existing file when it
// cannot overwrite it, and silently replaces one for blob downloads, so it is only ever given a
// free name (see DownloadDestinations) that leaves room for its own.
inline constexpr std::size_t ENGINE_DOWNLOAD_NAME_MAX =
    FILE_NAME_MAX - std::string_view(".wkdownload").size();

}  // namespace platform::gtk
