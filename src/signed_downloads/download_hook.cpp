/*
 * Diverts the main window's signed-document downloads into a private staging file, and lets every
 * other download through untouched. A requested download passes the name check, the origin check
 * and the single-save flag before it is staged. Its record then goes into the shared slot under
 * the download URL, and a watchdog is started that is released through a channel. The finished
 * event takes the record back out of the slot and releases the watchdog. It then either ends the
 * record or hands it to a thread that offers the save panel. The slot and the in_progress flag are
 * shared with the watchdog and the save road.
 */
#include "ostrevan/signed_downloads/download_hook.h"

#include <memory>
#include <string>
#include <utility>

#include "ostrevan/config/main_window.h"
#include "ostrevan/signed_downloads/document_names.h"
#include "ostrevan/signed_downloads/download_origin.h"
#include "ostrevan/signed_downloads/messages.h"
#include "ostrevan/signed_downloads/save_road.h"
#include "ostrevan/signed_downloads/staging.h"

namespace ostrevan::signed_downloads {
namespace {

using platform::ApplicationHandle;
using platform::DownloadEvent;

bool on_download_requested(const DownloadHandlerState& state, const ApplicationHandle& app,
                           DownloadEvent& event) {
  // An empty name, "." and ".." are none of a signed document's.
  auto suggested = is_signed_document_name(event.destination.filename().string());
  if (!suggested) return true;  // an ordinary download: left as the web view proposed it

  if (!is_trusted_download_origin(event.url)) {
    show_signed_document_message(app, UNTRUSTED_SOURCE_MESSAGE, true);
    return false;
  }
  bool idle = false;
  // Only one signed download or save is allowed at a time: the flag goes from false to true here,
  // and a second request that finds it true is cancelled.
  if (!state.in_progress->compare_exchange_strong(idle, true, std::memory_order_acq_rel)) {
    show_signed_document_message(app, SAVE_IN_PROGRESS_MESSAGE, false);
    return false;
  }
  auto staged = stage_signed_download(app);
  if (!staged) {
    // No record exists yet to clear the flag on its destruction, so it is cleared directly.
    state.in_progress->store(false, std::memory_order_release);
    show_signed_document_message(app, DOWNLOAD_FAILED_MESSAGE, true);
    return false;
  }

  // The sending end stays in the record for release_watchdog, and the receiving end goes to the
  // watchdog.
  auto [release, wait] = platform::channel_new<std::monostate>();
  PendingSignedDownload record(std::move(release), staged.value(), std::move(*suggested),
                               state.in_progress);
  const std::string url_key = event.url.as_str();
  {
    std::lock_guard lock(state.slot->mutex);
    // The engine now writes to the staged file instead of the proposed destination.
    event.destination = std::move(staged.value());
    event.destination_made = true;
    state.slot->entry.emplace(PendingEntry{url_key, std::move(record)});
  }
  auto watching = spawn_download_watchdog(state.slot, url_key, std::move(wait),
                                          app.clone_app_handle(), state.watchdog_timeout);
  if (watching) return true;  // the web view now writes the document to the staged path

  // With no watchdog running, the record is taken back out of the slot and ended, so its staging
  // is removed and the flag cleared before the user is told.
  end_signed_download(take_pending_download(*state.slot, url_key));
  show_signed_document_message(app, DOWNLOAD_FAILED_MESSAGE, true);
  return false;
}

void on_download_finished(const DownloadHandlerState& state, const ApplicationHandle& app,
                          const DownloadEvent& event) {
  // The slot entry is matched by URL and, when the event reports a path, by the staged file. A
  // stale finish of a URL therefore leaves a newer pending one alone.
  auto record = take_finished_download(*state.slot, event.url.as_str(), event.path);
  // An ordinary download, or one the watchdog has already ended (even when a newer one of the
  // same URL is pending).
  if (!record) return;
  // The download has finished, so the watchdog must not time it out any more.
  release_watchdog(*record);
  if (!event.success) {
    show_signed_document_message(app, DOWNLOAD_FAILED_MESSAGE, true);
    end_signed_download(std::move(record));
    return;
  }
  // hold makes the move-only record copyable for the closure. offer_signed_save takes the record's
  // contents, and reset then drops the emptied shell on that thread.
  auto held = hold(std::move(*record));
  auto started = platform::spawn_named_thread(
      "signed-pdf-ready", [app = app.clone_app_handle(), held = std::move(held)]() mutable {
        offer_signed_save(app, std::move(*held));
        held.reset();
      });
  // If the thread cannot start, the record has no holder besides the closure and goes with it.
  if (!started) show_signed_document_message(app, SAVE_FAILED_MESSAGE, true);
}

}  // namespace

bool handle_download_event(const DownloadHandlerState& state, const platform::AppWindow& webview,
                           DownloadEvent& event) {
  // Downloads of any other window pass through untouched.
  if (webview.label() != config::MAIN_WINDOW_LABEL) return true;
  auto app = webview.app_handle();
  if (!app) return true;
  if (event.kind == DownloadEvent::Kind::requested)
    return on_download_requested(state, *app, event);
  on_download_finished(state, *app, event);
  return true;
}

platform::DownloadHook download_handler(DownloadHandlerState state) {
  // The closure owns the state; its slot and flag are shared pointers, so every copy of the hook
  // shares one pending download.
  return [state = std::move(state)](const platform::AppWindow& webview, DownloadEvent& event) {
    return handle_download_event(state, webview, event);
  };
}

}  // namespace ostrevan::signed_downloads
