// Downloads of the web context, handed to the download hook of the view that started them.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>
#include <set>

namespace platform::gtk {

class WebContextHolder;

// "download-started" of the web context: follows the download through its decision and its end.
void on_download_started(WebKitWebContext* context, WebKitDownload* download,
                         WebContextHolder* owner);

// `path` when nothing exists or is `held` there (not even a dangling link), else the first free
// "stem (n).ext" beside it. WebKit deletes an existing file when it cannot overwrite it, and
// silently replaces one for blob downloads, so it is only ever given a free path. A name too long
// for the file system is cut (the stem, at a character boundary) to fit. Nothing when a look-up
// fails for another reason than absence: no free name can be known there.
std::optional<std::filesystem::path> unused_destination(
    const std::filesystem::path& path, const std::set<std::filesystem::path>& held = {});

// The destinations handed to downloads still under way (main thread only). The engine makes a
// download's file only once it writes, so two downloads of one name asked for together would
// otherwise both be sent to the same free path, and the engine fails the second.
class DownloadDestinations {
 public:
  // A free destination for `path` that no download under way holds; held until `release`.
  std::optional<std::filesystem::path> take(const std::filesystem::path& path);
  void release(const std::filesystem::path& path);

 private:
  std::set<std::filesystem::path> held_;
};

}  // namespace platform::gtk
