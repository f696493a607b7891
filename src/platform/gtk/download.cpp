#include "download.h"

#include <libsoup/soup.h>

#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "core/download_names.h"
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

// The name the site sent in its response's Content-Disposition. The engine's proposal, and the
// response's own suggestion too, have already had what the engine keeps out of file names (":" and
// control characters among them) replaced. A page's download attribute reaches us only as the
// engine's proposal, and a blob's response has no headers.
std::optional<std::filesystem::path> sent_name(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
  GHashTable* params = nullptr;
  if (headers == nullptr ||
      !soup_message_headers_get_content_disposition(headers, nullptr, &params)) {
    return std::nullopt;
  }
  std::optional<std::filesystem::path> name;
  const auto* value = static_cast<const char*>(g_hash_table_lookup(params, "filename"));
  if (value != nullptr && *value != '\0') name = proposed_download_name(value);
  g_hash_table_destroy(params);
  return name;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, DownloadState* self) {
  if (!self->hook || !self->url) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // The engine has already cut the page's name to its last component.
  const std::filesystem::path own_name = proposed_download_name(suggested ? suggested : "");
  const std::filesystem::path folder = download_folder();
  // The hook judges the download by the name the site gave it.
  const std::filesystem::path proposed = folder / sent_name(download).value_or(own_name);
  DownloadEvent event;
  event.kind = DownloadEvent::Kind::requested;
  event.url = *self->url;
  event.destination = proposed;
  if (!self->hook(event) || !event.destination.is_absolute()) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // Left where it was proposed, the download goes where the engine would save it by itself,
  // under the name it made fit for a file.
  if (!event.destination_made && event.destination == proposed)
    event.destination = folder / own_name;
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

}  // namespace platform::gtk
