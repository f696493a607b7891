/*
 * Runs a timeout for one pending signed download on its own named thread, which blocks on the
 * release channel. If the wait ends by timing out, it takes the download's entry out of the shared
 * pending slot by its URL key, ends the download and tells the user. Whichever side takes the
 * entry first handles it; the other finds nothing.
 */
#include "ostrevan/signed_downloads/watchdog.h"

#include <memory>
#include <utility>

#include "ostrevan/signed_downloads/messages.h"

namespace ostrevan::signed_downloads {

platform::Result<void> spawn_download_watchdog(SharedPendingSlot slot, std::string url_key,
                                               WatchdogWait release,
                                               platform::ApplicationHandle app,
                                               platform::DeadlineClock::duration timeout) {
  auto closure = std::make_shared<WatchdogClosure>(WatchdogClosure{
      std::move(release), std::move(app), std::move(url_key), timeout, std::move(slot)});
  return platform::spawn_named_thread("signed-pdf-watch", [closure = std::move(closure)]() mutable {
    watch_download_timeout(*closure);
    // Drops the thread's reference as soon as the watch returns, so it releases the slot and
    // application handle.
    closure.reset();
  });
}

void watch_download_timeout(const WatchdogClosure& closure) {
  std::optional<std::monostate> message;
  // A received message or any other status means the download was released in time, so nothing is
  // done.
  if (closure.release.recv_timeout(closure.timeout, message) != platform::RecvStatus::timeout) {
    return;
  }
  auto record = take_pending_download(*closure.slot, closure.url_key);
  // The finish event took the entry first; it tells the user itself.
  if (!record) return;
  end_signed_download(std::move(record));
  show_signed_document_message(closure.app, DOWNLOAD_TIMED_OUT_MESSAGE, true);
}

}  // namespace ostrevan::signed_downloads
