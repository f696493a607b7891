/*
 * Holds one pending signed download: a watchdog release, a staged file path and a shared
 * in-progress flag. Moving a record hands all three over and leaves the source with nothing to
 * clean. Destroying a record, or move-assigning over it, releases its watchdog, removes the staged
 * file and its directory, and clears the flag. Entries leave the mutex-guarded slot only when a
 * predicate matches.
 */
#include "ostrevan/signed_downloads/pending_download.h"

#include <system_error>
#include <utility>

namespace ostrevan::signed_downloads {

// Numbers the staging directories; each fetch_add gives a fresh suffix within this process.
std::atomic<std::uint64_t> staging_counter{0};

PendingSignedDownload::PendingSignedDownload(WatchdogRelease release,
                                             std::filesystem::path staged_path,
                                             std::string suggested_name,
                                             SignedSaveInProgress in_progress)
    : watchdog_release(std::move(release)),
      staged_path(std::move(staged_path)),
      suggested_name(std::move(suggested_name)),
      in_progress(std::move(in_progress)) {}

// The source is left with a null in_progress, so its destructor's clean-up returns at once.
PendingSignedDownload::PendingSignedDownload(PendingSignedDownload&& other) noexcept
    : watchdog_release(std::exchange(other.watchdog_release, std::nullopt)),
      staged_path(std::exchange(other.staged_path, {})),
      suggested_name(std::exchange(other.suggested_name, {})),
      in_progress(std::exchange(other.in_progress, nullptr)) {}

PendingSignedDownload& PendingSignedDownload::operator=(PendingSignedDownload&& other) noexcept {
  if (this != &other) {
    // This record's own staged download is ended first, so overwriting it leaves nothing behind.
    clean_up_staged_download(*this);
    watchdog_release = std::exchange(other.watchdog_release, std::nullopt);
    staged_path = std::exchange(other.staged_path, {});
    suggested_name = std::exchange(other.suggested_name, {});
    in_progress = std::exchange(other.in_progress, nullptr);
  }
  return *this;
}

PendingSignedDownload::~PendingSignedDownload() {
  clean_up_staged_download(*this);
}

void end_signed_download(PendingSignedDownload&& record) {
  // Binding to a local means the destructor, and so the clean-up, runs as this returns.
  const PendingSignedDownload ended = std::move(record);
}

void end_signed_download(std::optional<PendingSignedDownload>&& record) {
  if (record) end_signed_download(std::move(*record));
  record.reset();
}

void release_watchdog(PendingSignedDownload& record) {
  // A watchdog that has already gone makes the send a no-op; dropping the end closes the channel.
  if (auto release = std::exchange(record.watchdog_release, std::nullopt)) {
    release->send(std::monostate{});
  }
}

void clean_up_staged_download(PendingSignedDownload& record) {
  // A null flag marks a record already cleaned or moved from, so clean-up runs at most once.
  if (!record.in_progress) return;
  release_watchdog(record);
  std::error_code ignored;
  std::filesystem::remove(record.staged_path, ignored);
  // Fails, and is meant to, when something else has appeared in the directory.
  std::filesystem::remove(record.staged_path.parent_path(), ignored);
  // Cleared only after the file and directory removals.
  record.in_progress->store(false, std::memory_order_release);
  record.in_progress.reset();
}

namespace {

template <class Belongs>
std::optional<PendingSignedDownload> take_entry_if(PendingDownloadSlot& slot, Belongs belongs) {
  std::optional<PendingEntry> taken;
  {
    std::lock_guard lock(slot.mutex);
    if (!slot.entry || !belongs(*slot.entry)) return std::nullopt;
    // The slot is emptied under the lock; the record is moved out after unlocking.
    taken.swap(slot.entry);
  }
  return std::move(taken->record);
}

}  // namespace

std::optional<PendingSignedDownload> take_pending_download(PendingDownloadSlot& slot,
                                                           std::string_view url_key) {
  return take_entry_if(slot, [&](const PendingEntry& entry) { return entry.url_key == url_key; });
}

std::optional<PendingSignedDownload> take_finished_download(
    PendingDownloadSlot& slot, std::string_view url_key,
    const std::optional<std::filesystem::path>& written) {
  return take_entry_if(slot, [&](const PendingEntry& entry) {
    // With no written path the key alone decides; with one, it must also equal the staged path.
    return entry.url_key == url_key && (!written || *written == entry.record.staged_path);
  });
}

}  // namespace ostrevan::signed_downloads
