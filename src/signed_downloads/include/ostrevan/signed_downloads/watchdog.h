// The watchdog of one pending signed download: a download the web view never finishes must not
// hold back every later one.
#pragma once

#include <chrono>
#include <string>

#include "ostrevan/signed_downloads/pending_download.h"
#include "platform/app.h"
#include "platform/result.h"
#include "platform/threads.h"

namespace ostrevan::signed_downloads {

inline constexpr std::chrono::seconds SIGNED_DOWNLOAD_TIMEOUT{180};

struct WatchdogClosure {
  WatchdogWait release;
  platform::ApplicationHandle app;
  std::string url_key;
  platform::DeadlineClock::duration timeout;
  SharedPendingSlot slot;
};

// Starts "signed-pdf-watch", detached. When it cannot start, everything moved in is released
// before the error is returned.
platform::Result<void> spawn_download_watchdog(SharedPendingSlot slot, std::string url_key,
                                               WatchdogWait release,
                                               platform::ApplicationHandle app,
                                               platform::DeadlineClock::duration timeout);

// Waits for the release until the monotonic clock (which stands still while the machine sleeps)
// passes now plus the time-out; then takes the entry, if it is still there, and ends it.
void watch_download_timeout(const WatchdogClosure& closure);

}  // namespace ostrevan::signed_downloads
