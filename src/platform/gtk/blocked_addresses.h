// Which addresses the frame guard keeps blocked in every frame, and for how long. Kept apart from
// the guard so that its timing can be checked without a web view.
//
// An address stays while a decision waits for it to be blocked, and for a while after that
// decision: the main frame's blocked load reports back only after the decision, and an address
// dropped before then would let the load end without anyone hearing of it. Beyond `keep` the
// entry may go, oldest decision first, once more than `soft_cap` are kept; past `hard_cap` even a
// recent one goes, so a page cannot grow the rules without bound.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::gtk {

class BlockedAddresses {
 public:
  using Clock = std::chrono::steady_clock;

  BlockedAddresses(Clock::duration keep, std::size_t soft_cap, std::size_t hard_cap)
      : keep_(keep), soft_cap_(soft_cap), hard_cap_(hard_cap) {}

  // A decision waits for `uri` to be blocked; addresses past their time may make room for it.
  void wait_for(const std::string& uri, Clock::time_point now);
  // A decision for `uri` was taken at `now` (let go on, or refused).
  void decided(std::string_view uri, Clock::time_point now);

  bool contains(std::string_view uri) const;
  // In the order they were first asked for.
  std::vector<std::string> addresses() const;

 private:
  struct Entry {
    std::string uri;
    int waiting = 0;  // decisions that wait for the address to be blocked
    Clock::time_point decided_at;
  };

  Entry* find(std::string_view uri);
  void trim(Clock::time_point now);
  // The entry no decision waits for whose decision is oldest, if it was taken before `before`.
  std::optional<std::size_t> oldest_idle(std::optional<Clock::time_point> before) const;

  Clock::duration keep_;
  std::size_t soft_cap_;
  std::size_t hard_cap_;
  std::vector<Entry> entries_;
};

}  // namespace platform::gtk
