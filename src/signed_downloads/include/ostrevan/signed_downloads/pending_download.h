// The state the signed-download road shares: the one pending download, the flag that a signed
// download or save is under way, and the record whose destruction is the clean-up.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "platform/threads.h"

namespace ostrevan::signed_downloads {

// The release message of a watchdog carries nothing.
using WatchdogRelease = platform::ChannelSender<std::monostate>;
using WatchdogWait = platform::ChannelReceiver<std::monostate>;

// True from the acceptance of a signed download until its record is destroyed.
using SignedSaveInProgress = std::shared_ptr<std::atomic<bool>>;

// One accepted signed download, from its acceptance until its save road ends. It moves with the
// work from thread to thread; destroying it is the clean-up, on whichever thread holds it then.
class PendingSignedDownload {
 public:
  PendingSignedDownload(WatchdogRelease release, std::filesystem::path staged_path,
                        std::string suggested_name, SignedSaveInProgress in_progress);
  PendingSignedDownload(PendingSignedDownload&& other) noexcept;
  PendingSignedDownload& operator=(PendingSignedDownload&& other) noexcept;
  PendingSignedDownload(const PendingSignedDownload&) = delete;
  PendingSignedDownload& operator=(const PendingSignedDownload&) = delete;
  ~PendingSignedDownload();

  std::optional<WatchdogRelease> watchdog_release;
  std::filesystem::path
      staged_path;  // cache / native-signed-downloads / download-<pid>-<n> / artifact.pdf
  std::string suggested_name;
  SignedSaveInProgress in_progress;  // null once moved from
};

// A closure handed to the platform must be copyable; the record it owns is not. The closure is
// its only holder, so destroying the closure destroys the record.
using HeldRecord = std::shared_ptr<PendingSignedDownload>;
inline HeldRecord hold(PendingSignedDownload record) {
  return std::make_shared<PendingSignedDownload>(std::move(record));
}

// Ends a signed download here and now: its clean-up has run when the call returns, so whatever
// the caller does next (telling the user, above all) comes after it. Every road that ends a
// download ends it through this.
void end_signed_download(PendingSignedDownload&& record);
void end_signed_download(std::optional<PendingSignedDownload>&& record);

// Sends the release message if the record still holds its sending end, and drops that end.
void release_watchdog(PendingSignedDownload& record);

// The destruction of a record: the watchdog released, the staged file and its directory removed
// (errors ignored), then the flag cleared.
void clean_up_staged_download(PendingSignedDownload& record);

struct PendingEntry {
  std::string url_key;  // the download URL's full text
  PendingSignedDownload record;
};

// The one pending signed download. Its mutex is held only while the entry is compared and
// moved: never across file work, a thread start or a dialog.
struct PendingDownloadSlot {
  std::mutex mutex;
  std::optional<PendingEntry> entry;
};
using SharedPendingSlot = std::shared_ptr<PendingDownloadSlot>;

// The record stored under exactly `url_key`, moved out of the slot; nothing otherwise.
std::optional<PendingSignedDownload> take_pending_download(PendingDownloadSlot& slot,
                                                           std::string_view url_key);

// The record a finished download of `url_key` belongs to, moved out of the slot. A download the
// watchdog gave up on may finish after a newer one of the same URL was accepted: where the
// engine says it wrote (`written`, when it says) must then be the record's staged file.
std::optional<PendingSignedDownload> take_finished_download(
    PendingDownloadSlot& slot, std::string_view url_key,
    const std::optional<std::filesystem::path>& written);

// Each staging-directory attempt takes the next value (relaxed).
extern std::atomic<std::uint64_t> staging_counter;

}  // namespace ostrevan::signed_downloads
