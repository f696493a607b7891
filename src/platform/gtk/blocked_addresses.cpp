/*
 * Keeps blocked addresses in a vector in first-request order, with a count of waiting decisions
 * for each. Adding a new address trims idle entries, oldest decision first: above soft_cap_ only
 * those older than keep_, then above hard_cap_ any idle one.
 */
#include "blocked_addresses.h"

#include <algorithm>

namespace platform::gtk {

BlockedAddresses::Entry* BlockedAddresses::find(std::string_view uri) {
  auto found = std::find_if(entries_.begin(), entries_.end(),
                            [&](const Entry& entry) { return entry.uri == uri; });
  // Null on a miss; the pointer is valid only until the vector next changes.
  return found == entries_.end() ? nullptr : &*found;
}

void BlockedAddresses::wait_for(const std::string& uri, Clock::time_point now) {
  if (Entry* entry = find(uri)) {
    // A repeated request only adds a waiter, so it neither moves the entry nor triggers trimming.
    ++entry->waiting;
    return;
  }
  // decided_at starts at now, so once its waiters are gone a fresh entry ages from the moment it
  // was first asked for.
  entries_.push_back(Entry{uri, 1, now});
  trim(now);
}

void BlockedAddresses::decided(std::string_view uri, Clock::time_point now) {
  if (Entry* entry = find(uri)) {
    // The guard keeps the count from going negative when decisions outnumber requests; an unknown
    // uri is ignored.
    if (entry->waiting > 0) --entry->waiting;
    entry->decided_at = now;
  }
}

bool BlockedAddresses::contains(std::string_view uri) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Entry& entry) { return entry.uri == uri; });
}

std::vector<std::string> BlockedAddresses::addresses() const {
  std::vector<std::string> uris;
  uris.reserve(entries_.size());
  for (const Entry& entry : entries_) uris.push_back(entry.uri);
  return uris;
}

std::optional<std::size_t> BlockedAddresses::oldest_idle(
    std::optional<Clock::time_point> before) const {
  std::optional<std::size_t> oldest;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& entry = entries_[i];
    // Entries with waiters are never picked; with a bound, only decisions strictly earlier than it
    // qualify.
    if (entry.waiting > 0 || (before && entry.decided_at >= *before)) continue;
    if (!oldest || entry.decided_at < entries_[*oldest].decided_at) oldest = i;
  }
  return oldest;
}

void BlockedAddresses::trim(Clock::time_point now) {
  const auto erase = [&](std::size_t index) {
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
  };
  while (entries_.size() > soft_cap_) {
    // The extra tick makes the age limit inclusive: with keep_ 10s at now 100s the bound is 90s
    // plus one tick, so an entry decided exactly at 90s may go.
    auto expired = oldest_idle(now - keep_ + Clock::duration(1));
    if (!expired) break;
    erase(*expired);
  }
  // Age no longer matters here, but entries still waited for stay, so the vector can remain above
  // both caps.
  while (entries_.size() > hard_cap_) {
    auto oldest = oldest_idle(std::nullopt);
    if (!oldest) break;
    erase(*oldest);
  }
}

}  // namespace platform::gtk
