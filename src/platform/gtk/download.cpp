#include "download.h"

#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "webview.h"

namespace platform::gtk {
namespace {

constexpr const char* kDownloadKey = "ostrevan-download";

// What one download carries from its decision to its end. It belongs to the download object, so
// its signals can never outlive it.
struct DownloadState {
  DownloadState() = default;
  DownloadState(const DownloadState&) = delete;
  DownloadState& operator=(const DownloadState&) = delete;
  ~DownloadState() { release_destination(); }

  void release_destination() {
    if (holds_destination) destinations->release(destination);
    holds_destination = false;
  }

  std::function<bool(DownloadEvent&)> hook;
  std::shared_ptr<DownloadDestinations> destinations;  // the web context's, never null
  std::optional<Url> url;  // nothing when the engine's address does not parse
  std::filesystem::path destination;
  bool holds_destination = false;
  bool accepted = false;
  bool failed = false;
};

std::filesystem::path download_folder() {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  std::filesystem::path dir =
      folder ? folder : std::filesystem::path(g_get_home_dir()) / "Downloads";
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  return dir;
}

// The engine has already cut the page's name to its last component; an empty one (download="")
// gets a name of our own.
std::filesystem::path proposed_name(const char* suggested) {
  std::filesystem::path name = std::filesystem::path(suggested ? suggested : "").filename();
  if (name.empty() || name == "." || name == "..") name = "download";
  return name;
}

// The longest file name Linux file systems take, in bytes.
constexpr std::size_t kNameMax = 255;

// `text` cut to at most `bytes`, never inside a UTF-8 sequence.
std::string cut_at_character(std::string text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

// "stem.ext" for 0, else "stem (n).ext", with the stem cut so the whole name fits.
std::string numbered_name(const std::string& stem, const std::string& extension, int n) {
  std::string marker;
  if (n > 0) marker.append(" (").append(std::to_string(n)).append(")");
  std::string base = stem;
  std::string tail = extension;
  // An "extension" that leaves no room is part of the name.
  if (marker.size() + tail.size() >= kNameMax) {
    base += tail;
    tail.clear();
  }
  return cut_at_character(std::move(base), kNameMax - marker.size() - tail.size())
      .append(marker)
      .append(tail);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, DownloadState* self) {
  if (!self->hook || !self->url) {
    webkit_download_cancel(download);
    return TRUE;
  }
  DownloadEvent event;
  event.kind = DownloadEvent::Kind::requested;
  event.url = *self->url;
  event.destination = download_folder() / proposed_name(suggested);
  if (!self->hook(event) || !event.destination.is_absolute()) {
    webkit_download_cancel(download);
    return TRUE;
  }
  self->accepted = true;
  // A file the hook made for the download is written into as it is: with overwriting off, the
  // engine truncates it in place.
  std::optional<std::filesystem::path> destination =
      event.destination_made ? std::optional(event.destination)
                             : self->destinations->take(event.destination);
  if (!destination) {
    // Accepted and then cancelled, it ends as a failed download, which the hook is told of.
    self->destination = event.destination;
    webkit_download_cancel(download);
    return TRUE;
  }
  self->destination = std::move(*destination);
  self->holds_destination = !event.destination_made;
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, self->destination.c_str());
  return TRUE;
}

void on_download_failed(WebKitDownload* /*download*/, GError* /*error*/, DownloadState* self) {
  self->failed = true;
}

// "finished" comes last on every road, after "failed" when there was a failure. A download the
// hook cancelled is not reported: its URL may be the one of a download still under way.
void on_download_finished(WebKitDownload* /*download*/, DownloadState* self) {
  // The file is there now, or the engine removed it: either way a look-up tells.
  self->release_destination();
  if (!self->accepted) return;  // only a download with a parsed address is accepted
  DownloadEvent event;
  event.kind = DownloadEvent::Kind::finished;
  event.url = *self->url;
  event.path = self->destination;
  event.success = !self->failed;
  (void)self->hook(event);
}

}  // namespace

void on_download_started(WebKitWebContext* /*context*/, WebKitDownload* download,
                         WebContextHolder* owner) {
  auto state = std::make_unique<DownloadState>();
  state->destinations = owner->download_destinations();
  // Only a download of one of our views reaches a hook; any other is cancelled when it asks
  // where to go.
  WebKitWebView* view = webkit_download_get_web_view(download);
  if (WebViewHooks* hooks = view ? WebViewHooks::of(view) : nullptr)
    state->hook = hooks->on_download();
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  if (auto url = parse_url(uri ? uri : "")) state->url = std::move(url.value());
  DownloadState* raw = state.get();
  g_object_set_data_full(G_OBJECT(download), kDownloadKey, state.release(), [](gpointer data) {
    std::unique_ptr<DownloadState>(static_cast<DownloadState*>(data)).reset();
  });
  connect_signal(download, "decide-destination", on_decide_destination, raw);
  connect_signal(download, "failed", on_download_failed, raw);
  connect_signal(download, "finished", on_download_finished, raw);
}

std::optional<std::filesystem::path> unused_destination(
    const std::filesystem::path& path, const std::set<std::filesystem::path>& held) {
  const std::filesystem::path dir = path.parent_path();
  const std::string stem = path.stem().string();
  const std::string extension = path.extension().string();
  for (int n = 0;; ++n) {
    const std::filesystem::path candidate = dir / numbered_name(stem, extension, n);
    if (held.contains(candidate)) continue;
    std::error_code error;
    const auto type = std::filesystem::symlink_status(candidate, error).type();
    if (type == std::filesystem::file_type::not_found) return candidate;
    if (error) return std::nullopt;
  }
}

std::optional<std::filesystem::path> DownloadDestinations::take(const std::filesystem::path& path) {
  std::optional<std::filesystem::path> free = unused_destination(path, held_);
  if (free) held_.insert(*free);
  return free;
}

void DownloadDestinations::release(const std::filesystem::path& path) {
  held_.erase(path);
}

}  // namespace platform::gtk
