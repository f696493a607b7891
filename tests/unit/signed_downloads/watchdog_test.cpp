// The watchdog of a pending signed download, and its race with the web view's finish event.
#include "ostrevan/signed_downloads/watchdog.h"

#include "download_fixture.h"
#include "ostrevan/signed_downloads/messages.h"

namespace ostrevan::signed_downloads::testing {
namespace {

class Watchdog : public DownloadFixture {
 protected:
  // The hook's state with another watchdog time-out; slot and flag stay the fixture's.
  DownloadHandlerState with_timeout(platform::DeadlineClock::duration timeout) const {
    DownloadHandlerState state = state_;
    state.watchdog_timeout = timeout;
    return state;
  }
  // `written` is where the engine says it wrote, as the real one does.
  platform::DownloadEvent finished_event(const platform::Url& url, bool success,
                                         std::optional<std::filesystem::path> written = {}) {
    platform::DownloadEvent event;
    event.kind = platform::DownloadEvent::Kind::finished;
    event.url = url;
    event.path = std::move(written);
    event.success = success;
    return event;
  }
  platform::DownloadEvent requested_event(const platform::Url& url) {
    platform::DownloadEvent event;
    event.kind = platform::DownloadEvent::Kind::requested;
    event.url = url;
    event.destination = memory::DOWNLOAD_FOLDER / std::string(kLeaseName);
    return event;
  }
};

TEST_F(Watchdog, AnUnfinishedDownloadTimesOutAndFreesTheNextOne) {
  const DownloadHandlerState state = with_timeout(std::chrono::milliseconds(50));
  auto url = blob_url();
  auto requested = requested_event(url);
  ASSERT_TRUE(handle_download_event(state, main_window(), requested));
  const auto dir = requested.destination.parent_path();
  ASSERT_TRUE(wait_for_messages(1));
  EXPECT_EQ(messages()[0].text, DOWNLOAD_TIMED_OUT_MESSAGE);
  EXPECT_EQ(messages()[0].kind, platform::MessageDialogKind::error);
  EXPECT_FALSE(flag_when_posted().back()) << "the record is destroyed before the message";
  EXPECT_FALSE(in_progress());
  EXPECT_FALSE(std::filesystem::exists(dir));

  // The web view's late finish finds nothing and says nothing.
  auto late = finished_event(url, true);
  EXPECT_TRUE(handle_download_event(state, main_window(), late));
  auto next = requested_event(blob_url());
  EXPECT_TRUE(handle_download_event(state_, main_window(), next)) << "accepted at once";
  memory::run_until(
      handle(), [] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(messages().size(), 1U);
  auto ended = finished_event(next.url, false);
  (void)handle_download_event(state_, main_window(), ended);
}

// The page reuses its blob URL when the user asks again after a time-out: the first transfer's
// late end (failed or not) belongs to it, not to the second download now pending.
TEST_F(Watchdog, ALateFinishLeavesANewerDownloadOfTheSameUrlAlone) {
  const DownloadHandlerState short_state = with_timeout(std::chrono::milliseconds(50));
  auto url = blob_url();
  auto first = requested_event(url);
  ASSERT_TRUE(handle_download_event(short_state, main_window(), first));
  ASSERT_TRUE(wait_for_messages(1));
  EXPECT_EQ(messages()[0].text, DOWNLOAD_TIMED_OUT_MESSAGE);

  auto second = requested_event(url);
  ASSERT_TRUE(handle_download_event(state_, main_window(), second));
  const auto second_dir = second.destination.parent_path();
  ASSERT_NE(first.destination, second.destination);

  for (const bool success : {false, true}) {
    auto late = finished_event(url, success, first.destination);
    EXPECT_TRUE(handle_download_event(state_, main_window(), late));
  }
  memory::run_until(
      handle(), [] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(messages().size(), 1U) << "the late ends say nothing";
  EXPECT_TRUE(in_progress()) << "the second download is still pending";
  EXPECT_TRUE(std::filesystem::exists(second_dir));

  auto ended = finished_event(url, false, second.destination);
  EXPECT_TRUE(handle_download_event(state_, main_window(), ended));
  ASSERT_TRUE(wait_for_messages(2));
  EXPECT_EQ(messages()[1].text, DOWNLOAD_FAILED_MESSAGE) << "its own end is reported";
  EXPECT_FALSE(std::filesystem::exists(second_dir));
}

TEST_F(Watchdog, AFinishInTimeReleasesItWithoutAMessage) {
  const DownloadHandlerState state = with_timeout(std::chrono::milliseconds(300));
  auto url = blob_url();
  auto requested = requested_event(url);
  ASSERT_TRUE(handle_download_event(state, main_window(), requested));
  write_file(requested.destination, kPdfBytes);
  auto finished = finished_event(url, true);
  ASSERT_TRUE(handle_download_event(state, main_window(), finished));
  ASSERT_TRUE(wait_for_panels(1));
  // Well past the time-out: the released watchdog has ended quietly.
  memory::run_until(
      handle(), [] { return false; }, std::chrono::milliseconds(500));
  EXPECT_TRUE(messages().empty());
  EXPECT_TRUE(in_progress()) << "the panel is still open";
  backend().answer_save_panel(0, std::nullopt);
  ASSERT_TRUE(wait_for_messages(1));
  EXPECT_EQ(messages()[0].text, SAVE_CANCELLED_MESSAGE);
  ASSERT_TRUE(wait_until_idle());
}

// The finish event and the time-out reach for the same entry at about the same moment. Exactly
// one of them gets the record, so the user hears exactly one message and the flag goes down. The
// gap between request and finish follows the outcome (longer after the finish won, shorter after
// the time-out won), so it stays at the deadline whatever the thread start costs on this machine,
// and both sides win again and again.
TEST_F(Watchdog, FinishAndTimeOutRaceForTheEntryAndOneWins) {
  constexpr int kMaxRounds = 3000;
  constexpr int kWinsEach = 10;
  std::chrono::nanoseconds gap = std::chrono::microseconds(50);
  int timed_out = 0;
  int finished = 0;
  int round = 0;
  for (; round < kMaxRounds && (timed_out < kWinsEach || finished < kWinsEach); ++round) {
    const DownloadHandlerState state = with_timeout(std::chrono::microseconds(50));
    auto url = blob_url();
    auto requested = requested_event(url);
    ASSERT_TRUE(handle_download_event(state, main_window(), requested));
    // Busy: a sleep would hand the watchdog its turn every time.
    const auto gap_end = std::chrono::steady_clock::now() + gap;
    while (std::chrono::steady_clock::now() < gap_end) {
    }
    auto finish = finished_event(url, false);
    ASSERT_TRUE(handle_download_event(state, main_window(), finish));
    ASSERT_TRUE(wait_for_messages(static_cast<std::size_t>(round) + 1)) << "round " << round;
    ASSERT_TRUE(wait_until_idle());
    const auto text = messages().back().text;
    dismiss_last_message();
    ASSERT_TRUE(text == DOWNLOAD_TIMED_OUT_MESSAGE || text == DOWNLOAD_FAILED_MESSAGE) << text;
    if (text == DOWNLOAD_TIMED_OUT_MESSAGE) {
      ++timed_out;
      gap = gap * 4 / 5;
    } else {
      ++finished;
      gap = gap * 5 / 4 + std::chrono::microseconds(1);
    }
    ASSERT_FALSE(std::filesystem::exists(requested.destination.parent_path()));
  }
  EXPECT_GE(timed_out, kWinsEach) << "the time-out won " << timed_out << " of " << round;
  EXPECT_GE(finished, kWinsEach) << "the finish won " << finished << " of " << round;
  memory::run_until(
      handle(), [] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(messages().size(), static_cast<std::size_t>(round)) << "one message a round";
  EXPECT_TRUE(staging_dirs().empty());
}

// Every test above sets its own time-out; the client's hook is built from the default state.
TEST(WatchdogTimeOut, TheClientsHookWaitsThreeMinutes) {
  EXPECT_EQ(DownloadHandlerState{}.watchdog_timeout, std::chrono::seconds(180));
}

}  // namespace
}  // namespace ostrevan::signed_downloads::testing
