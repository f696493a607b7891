// The main web view's download hook: signed documents of the hosted site are diverted into a
// private staging file and saved through the save panel; every other download passes untouched.
#pragma once

#include <chrono>

#include "ostrevan/signed_downloads/pending_download.h"
#include "ostrevan/signed_downloads/watchdog.h"
#include "platform/threads.h"
#include "platform/window.h"

namespace ostrevan::signed_downloads {

// What `download_handler` holds: the slot, the flag, and the watchdog's time-out
// (SIGNED_DOWNLOAD_TIMEOUT but in tests).
struct DownloadHandlerState {
  SharedPendingSlot slot = std::make_shared<PendingDownloadSlot>();
  SignedSaveInProgress in_progress = std::make_shared<std::atomic<bool>>(false);
  platform::DeadlineClock::duration watchdog_timeout = SIGNED_DOWNLOAD_TIMEOUT;
};

// Answers a download event of `webview` on the main thread: for a requested download true lets it
// go on to the destination as the hook leaves it, false cancels it; a finished event is always
// answered true.
bool handle_download_event(const DownloadHandlerState& state, const platform::AppWindow& webview,
                           platform::DownloadEvent& event);

platform::DownloadHook download_handler(DownloadHandlerState state);

}  // namespace ostrevan::signed_downloads
