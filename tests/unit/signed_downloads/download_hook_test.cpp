// The download hook and the save road on the in-memory backend: every way a signed download
// ends, what the user is told, and that the clean-up always runs.
#include "ostrevan/signed_downloads/download_hook.h"

#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>

#include "download_fixture.h"
#include "ostrevan/signed_downloads/messages.h"
#include "ostrevan/signed_downloads/pending_download.h"
#include "ostrevan/signed_downloads/save_road.h"

namespace ostrevan::signed_downloads::testing {
namespace {

using Kind = platform::MessageDialogKind;

// Where the message was asked for: on the main thread (shown at once) or on one of the road's
// threads (posted); the flag at that moment tells whether the clean-up had run.
enum class From { main_thread, worker };
// How the message and the clean-up were ordered. no_record skips the check. message_first expects
// the flag still up when the message was asked for. clean_up_first expects it already down.
enum class Order { no_record, message_first, clean_up_first };

// One parameterised case. drive takes a download down one road. The other fields say which single
// message that road must end with, if any, where it was asked for, and in which order against the
// clean-up.
struct Road {
  std::string name;  // the case's name in the test's name
  // Read by SCOPED_TRACE, so a failure names the road in words.
  std::string what;
  // Drives one download to the end of its road; `self` gives the fixture's helpers.
  std::function<void(class DownloadRoads& self)> drive;
  // nullopt means the road must end with no message at all.
  std::optional<std::string_view> message;
  Kind kind = Kind::error;
  From from = From::main_thread;
  Order order = Order::no_record;
};

// Adds helpers that take a trusted signed download as far as the open save panel and then answer
// it as the user would.
class DownloadRoads : public DownloadFixture {
 public:
  // The road up to the open save panel, with the staged file written.
  void to_panel(std::string_view bytes = kPdfBytes) {
    auto url = blob_url();
    // Kept so a road can later overwrite the staged file or find its staging directory.
    requested_ = downloaded(url, bytes);
    // A successful finish lets the road go on from the staged file to the save panel.
    finish(url, true);
    ASSERT_TRUE(wait_for_panels(1));
  }
  void answer(std::optional<std::filesystem::path> path) {
    // Panel 0 is the first one recorded. These tests open at most one. nullopt stands for the user
    // dismissing it; a path stands for the user's choice.
    backend().answer_save_panel(0, std::move(path));
  }
  // The name the panel proposes, inside the test's own folder, so a save here touches nothing
  // outside the test.
  std::filesystem::path destination() const { return user_dir_.path() / "Lease \u2014 Signed.pdf"; }

  memory::RequestedDownload requested_;
};

// Each entry's first field becomes the gtest parameter name, so it must stay a valid, unique
// identifier.
std::vector<Road> roads() {
  return {
      {"ASignedNameFromTheDevelopmentHost", "a signed name from the development host",
       [](DownloadRoads& t) { EXPECT_FALSE(t.request(blob_url(settings::dev_app_host)).allowed); },
       UNTRUSTED_SOURCE_MESSAGE},
      {"ASignedNameFromAPlainHttpsAddress", "a signed name from a plain https address",
       [](DownloadRoads& t) {
         // Not a blob URL at all, so it counts as untrusted even on the production host.
         auto url =
             platform::parse_url("https://" + std::string(settings::www_app_host) + "/x.pdf");
         EXPECT_FALSE(t.request(url.value()).allowed);
       },
       UNTRUSTED_SOURCE_MESSAGE},
      {"NoCacheDirectory", "no cache directory",
       [](DownloadRoads& t) {
         // With the app-directory lookup refused, there is no cache directory in which to stage.
         t.backend().faults().refuse_app_dir_lookup = true;
         EXPECT_FALSE(t.request(blob_url()).allowed);
       },
       DOWNLOAD_FAILED_MESSAGE},
      {"TheStagingRootCannotBeMade", "the staging root cannot be made",
       [](DownloadRoads& t) {
         std::filesystem::create_directories(t.cache_dir());
         // A regular file sits where the staging root's directory must go, so the root cannot be
         // made.
         write_file(t.staging_root(), "a file where the root goes");
         EXPECT_FALSE(t.request(blob_url()).allowed);
       },
       DOWNLOAD_FAILED_MESSAGE},
      {"EightStagingNamesInARowExist", "eight staging names in a row exist",
       [](DownloadRoads& t) {
         // The names the next request would try are taken ahead of time: download-<pid>-<n> for
         // STAGING_ATTEMPTS consecutive counter values. Every attempt collides and the request is
         // refused.
         const auto next = staging_counter.load();
         for (std::uint64_t n = next; n < next + STAGING_ATTEMPTS; ++n) {
           std::filesystem::create_directories(
               t.staging_root() /
               ("download-" + std::to_string(::getpid()) + "-" + std::to_string(n)));
         }
         EXPECT_FALSE(t.request(blob_url()).allowed);
         // The road leaves behind only the directories this case made, none of its own.
         EXPECT_EQ(t.staging_dirs().size(), static_cast<std::size_t>(STAGING_ATTEMPTS));
       },
       DOWNLOAD_FAILED_MESSAGE},
      {"TheWatchdogDoesNotStart", "the watchdog does not start",
       [](DownloadRoads& t) {
         // Only the watchdog thread is refused. The message comes on the main thread after the
         // clean-up.
         t.backend().faults().refused_thread_names = {"signed-pdf-watch"};
         EXPECT_FALSE(t.request(blob_url()).allowed);
       },
       DOWNLOAD_FAILED_MESSAGE, Kind::error, From::main_thread, Order::clean_up_first},
      {"TheWebViewReportsAFailedDownload", "the web view reports a failed download",
       [](DownloadRoads& t) {
         auto url = blob_url();
         t.downloaded(url);
         // A failed report is told while the flag is still up, then the road is cleaned up.
         t.finish(url, false);
       },
       DOWNLOAD_FAILED_MESSAGE, Kind::error, From::main_thread, Order::message_first},
      {"TheReadyThreadDoesNotStart", "the ready thread does not start",
       [](DownloadRoads& t) {
         // The download is accepted; the refusal bites only when the finish needs the ready
         // thread.
         t.backend().faults().refused_thread_names = {"signed-pdf-ready"};
         auto url = blob_url();
         t.downloaded(url);
         t.finish(url, true);
       },
       SAVE_FAILED_MESSAGE, Kind::error, From::main_thread, Order::clean_up_first},
      {"TheStagedFileIsNoPDF", "the staged file is no PDF",
       [](DownloadRoads& t) {
         auto url = blob_url();
         // The worker rejects staged bytes that do not begin as a PDF.
         t.downloaded(url, "<html>an error page</html>");
         t.finish(url, true);
       },
       DOWNLOAD_FAILED_MESSAGE, Kind::error, From::worker, Order::message_first},
      {"TheStagedFileIsTooShort", "the staged file is too short",
       [](DownloadRoads& t) {
         auto url = blob_url();
         // The bytes begin like a PDF but are still rejected.
         t.downloaded(url, "%PDF-1.");
         t.finish(url, true);
       },
       DOWNLOAD_FAILED_MESSAGE, Kind::error, From::worker, Order::message_first},
      {"ThePanelCannotBePosted", "the panel cannot be posted",
       [](DownloadRoads& t) {
         // Refusing the panel's waiting thread ends the road with no message, yet the clean-up
         // must still run.
         t.backend().faults().refused_thread_names = {"dialog-wait"};
         auto url = blob_url();
         t.downloaded(url);
         t.finish(url, true);
       },
       std::nullopt},
      {"ThePanelIsDismissed", "the panel is dismissed",
       [](DownloadRoads& t) {
         t.to_panel();
         t.answer(std::nullopt);
       },
       SAVE_CANCELLED_MESSAGE, Kind::info, From::worker, Order::message_first},
      {"ARelativePathIsChosen", "a relative path is chosen",
       [](DownloadRoads& t) {
         t.to_panel();
         // Only an absolute path counts as a local destination.
         t.answer("Documents/Lease.pdf");
       },
       NOT_LOCAL_DESTINATION_MESSAGE, Kind::error, From::worker, Order::message_first},
      {"AnEmptyPathIsChosen", "an empty path is chosen",
       [](DownloadRoads& t) {
         t.to_panel();
         t.answer(std::filesystem::path());
       },
       NOT_LOCAL_DESTINATION_MESSAGE, Kind::error, From::worker, Order::message_first},
      {"TheSaveThreadDoesNotStart", "the save thread does not start",
       [](DownloadRoads& t) {
         // The panel still opens, because only the save thread is refused.
         t.backend().faults().refused_thread_names = {"signed-pdf-save"};
         t.to_panel();
         t.answer(t.destination());
       },
       SAVE_FAILED_MESSAGE, Kind::error, From::worker, Order::clean_up_first},
      {"AFileExistsAtTheDestination", "a file exists at the destination",
       [](DownloadRoads& t) {
         write_file(t.destination(), "the user's own lease");
         t.to_panel();
         t.answer(t.destination());
         ASSERT_TRUE(t.wait_for_messages(1));
         // The user's existing file is left as it was, not overwritten.
         EXPECT_EQ(read_file(t.destination()), "the user's own lease");
       },
       DESTINATION_EXISTS_MESSAGE, Kind::error, From::worker, Order::clean_up_first},
      {"TheDestinationsFolderDoesNotExist", "the destination's folder does not exist",
       [](DownloadRoads& t) {
         t.to_panel();
         t.answer(t.user_dir_.path() / "gone" / "Lease.pdf");
       },
       SAVE_FAILED_MESSAGE, Kind::error, From::worker, Order::clean_up_first},
      {"TheStagedFileWasReplacedWhileThePanelWasOpen",
       "the staged file was replaced while the panel was open",
       [](DownloadRoads& t) {
         t.to_panel();
         // The staged file changes after the panel opened, so the save checks the bytes again
         // rather than trusting the first check.
         write_file(t.requested_.destination, "not a pdf any more");
         t.answer(t.destination());
         ASSERT_TRUE(t.wait_for_messages(1));
         // Nothing is written at the chosen path.
         EXPECT_FALSE(std::filesystem::exists(t.destination()));
       },
       SAVE_FAILED_MESSAGE, Kind::error, From::worker, Order::clean_up_first},
      {"TheCopyIsSaved", "the copy is saved",
       [](DownloadRoads& t) {
         t.to_panel();
         t.answer(t.destination());
         ASSERT_TRUE(t.wait_for_messages(1));
         // The saved copy holds exactly the staged bytes.
         EXPECT_EQ(read_file(t.destination()), kPdfBytes);
       },
       SAVED_MESSAGE, Kind::info, From::worker, Order::clean_up_first},
  };
}

class DownloadRoad : public DownloadRoads, public ::testing::WithParamInterface<Road> {};

// Waits for the road to end before counting messages, so a message posted late by a worker is not
// missed.
TEST_P(DownloadRoad, EndsWithItsMessageAndTheCleanUp) {
  const Road& road = GetParam();
  SCOPED_TRACE(road.what);
  road.drive(*this);
  ASSERT_TRUE(wait_until_idle());
  // A road without a message still gets 50 ms of pumping, so a stray late post would show up in
  // the count below.
  if (road.message) {
    ASSERT_TRUE(wait_for_messages(1));
  } else {
    // Nothing more arrives once the road's last thread has posted what it had.
    memory::run_until(
        handle(), [] { return false; }, std::chrono::milliseconds(50));
  }
  const auto shown = messages();
  ASSERT_EQ(shown.size(), road.message ? 1U : 0U);
  if (road.message) {
    EXPECT_EQ(shown[0].text, *road.message);
    EXPECT_EQ(shown[0].kind, road.kind);
    EXPECT_EQ(shown[0].title, SIGNED_DOCUMENT_TITLE);
    EXPECT_EQ(shown[0].parent, std::optional<std::string>("main"));
    if (road.order != Order::no_record) {
      // Messages asked for on the main thread use the flag recorded when shown. Worker ones use
      // the flag recorded when posted. The latest entry belongs to this road's last call.
      const auto flags = road.from == From::main_thread ? flag_when_shown() : flag_when_posted();
      ASSERT_FALSE(flags.empty());
      EXPECT_EQ(flags.back(), road.order == Order::message_first)
          << "the flag when the message was asked for";
    }
  }
  EXPECT_FALSE(in_progress());
  // Only the eight directories the test itself made may be left under the root.
  for (const auto& dir : staging_dirs()) {
    EXPECT_TRUE(std::filesystem::is_empty(dir)) << dir;
  }
  // Only the eight-names road made directories of its own, so every other road must leave the root
  // empty.
  if (road.name != "EightStagingNamesInARowExist") {
    EXPECT_TRUE(staging_dirs().empty());
  }
}

// Uses Road::name as the test name.
INSTANTIATE_TEST_SUITE_P(EveryRoad, DownloadRoad, ::testing::ValuesIn(roads()),
                         [](const ::testing::TestParamInfo<Road>& info) {
                           return info.param.name;
                         });

TEST_F(DownloadRoads, TheSavePanelProposesTheSuggestedNameOverMain) {
  to_panel();
  const auto panel = panels().at(0);
  EXPECT_EQ(panel.title, SAVE_PANEL_TITLE);
  EXPECT_EQ(panel.file_name, kLeaseSuggested);
  ASSERT_EQ(panel.filters.size(), 1U);
  EXPECT_EQ(panel.filters[0].name, "PDF");
  EXPECT_EQ(panel.filters[0].extensions, std::vector<std::string>{"pdf"});
  EXPECT_EQ(panel.parent, std::optional<std::string>("main"));
  answer(std::nullopt);
  ASSERT_TRUE(wait_until_idle());
}

TEST_F(DownloadRoads, StagesEachDownloadInAFreshPrivateDirectory) {
  // The directory's number is the counter value from before the request, so the request takes that
  // value.
  const auto before = staging_counter.load();
  auto first = request(blob_url());
  ASSERT_TRUE(first.allowed);
  const auto dir = first.destination.parent_path();
  EXPECT_EQ(first.destination.filename(), STAGED_FILE_NAME);
  EXPECT_EQ(dir.parent_path(), staging_root());
  EXPECT_EQ(dir.filename(),
            "download-" + std::to_string(::getpid()) + "-" + std::to_string(before));
  // The directory is mode 0700, private to the owner.
  EXPECT_EQ(std::filesystem::status(dir).permissions(), std::filesystem::perms::owner_all);
  // Made empty before the web view is pointed at it, so nothing can be planted at the name for
  // the web view to write through.
  const auto staged = std::filesystem::symlink_status(first.destination);
  EXPECT_EQ(staged.type(), std::filesystem::file_type::regular);
  // The staged file is created empty, owner read and write only.
  EXPECT_EQ(staged.permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(std::filesystem::file_size(first.destination), 0U);
  // The staged name is already taken, so no link can be put in its place.
  EXPECT_NE(::symlink("/etc/passwd", first.destination.c_str()), 0);
  EXPECT_EQ(errno, EEXIST);
}

TEST_F(DownloadRoads, TwoSignedDownloadsInARowGetTwoDirectories) {
  to_panel();
  const auto first_dir = requested_.destination.parent_path();
  answer(destination());
  ASSERT_TRUE(wait_until_idle());
  // The first staging directory is removed once its road ends.
  EXPECT_FALSE(std::filesystem::exists(first_dir));
  auto second = request(blob_url());
  ASSERT_TRUE(second.allowed);
  EXPECT_NE(second.destination.parent_path(), first_dir);
  EXPECT_TRUE(std::filesystem::exists(second.destination.parent_path()));
  EXPECT_TRUE(std::filesystem::exists(staging_root())) << "the root is never removed";
}

TEST_F(DownloadRoads, OrdinaryDownloadsPassUntouched) {
  // None of these is a signed name; the last one is not even UTF-8. All come from the untrusted
  // development host and still pass.
  for (std::string_view name : {"notes.pdf", "Report - Signed.pdf", "Report \u2014 Signed.PDF",
                                "Re: Lease \u2014 Signed.pdf", "download", "\xff.pdf"}) {
    auto url = blob_url(settings::dev_app_host);
    auto ordinary = request(url, name);
    EXPECT_TRUE(ordinary.allowed) << name;
    // Ordinary downloads go to the web view's own download folder, never to staging.
    EXPECT_EQ(ordinary.destination, memory::DOWNLOAD_FOLDER / std::string(name)) << name;
    finish(url, true);
  }
  memory::run_until_idle(handle());
  EXPECT_TRUE(messages().empty());
  // With no signed download, not even the root is made.
  EXPECT_FALSE(std::filesystem::exists(staging_root()));
}

TEST_F(DownloadRoads, ASecondSignedDownloadWaitsForTheFirstWhileOrdinaryOnesGoOn) {
  auto first = blob_url();
  auto staged = downloaded(first);
  // While one signed download is under way, another signed name is refused with an info message,
  // but ordinary downloads go on and the first's staged file stays.
  auto refuse_second = [&](std::string_view stage) {
    SCOPED_TRACE(stage);
    const auto shown = messages().size();
    auto second = request(blob_url(), "Deed \u2014 Certificate.pdf");
    EXPECT_FALSE(second.allowed);
    ASSERT_EQ(messages().size(), shown + 1);
    EXPECT_EQ(messages().back().text, SAVE_IN_PROGRESS_MESSAGE);
    EXPECT_EQ(messages().back().kind, Kind::info);
    // Dismissed, so the next refusal at the later stage shows its message again.
    dismiss_last_message();
    EXPECT_TRUE(request(blob_url(), "minutes.pdf").allowed);
    EXPECT_TRUE(std::filesystem::exists(staged.destination)) << "the first goes on";
  };
  refuse_second("pending");
  finish(first, true);
  ASSERT_TRUE(wait_for_panels(1));
  refuse_second("in the save panel");
  backend().answer_save_panel(0, destination());
  ASSERT_TRUE(wait_until_idle());
  // Two in-progress refusals, then the saved message.
  ASSERT_TRUE(wait_for_messages(3));
  EXPECT_EQ(messages().back().text, SAVED_MESSAGE);
  EXPECT_TRUE(request(blob_url()).allowed) << "accepted again once the first has ended";
}

// A frame that starts signed-looking downloads of its own origin without end gets one message on
// screen, not one per download; once the user has dismissed it, the next refusal tells again.
TEST_F(DownloadRoads, ARefusalRepeatedWhileItsMessageIsOnScreenIsNotShownAgain) {
  // The 25 refusals share one message while it stays on screen.
  for (int n = 0; n < 25; ++n) {
    EXPECT_FALSE(request(blob_url(settings::dev_app_host)).allowed);
  }
  memory::run_until_idle(handle());
  ASSERT_EQ(messages().size(), 1U);
  EXPECT_EQ(messages()[0].text, UNTRUSTED_SOURCE_MESSAGE);

  // Another message is shown beside it.
  auto first = blob_url();
  (void)downloaded(first);
  // A different text is not held back by the one already shown.
  EXPECT_FALSE(request(blob_url(), "Deed \u2014 Certificate.pdf").allowed);
  memory::run_until_idle(handle());
  ASSERT_EQ(messages().size(), 2U);
  EXPECT_EQ(messages()[1].text, SAVE_IN_PROGRESS_MESSAGE);

  // Closing the first message lets the same refusal be told again, but once, not twice.
  backend().close_message_dialog(0);
  EXPECT_FALSE(request(blob_url(settings::dev_app_host)).allowed);
  EXPECT_FALSE(request(blob_url(settings::dev_app_host)).allowed);
  memory::run_until_idle(handle());
  ASSERT_EQ(messages().size(), 3U);
  EXPECT_EQ(messages()[2].text, UNTRUSTED_SOURCE_MESSAGE);
  // Ends the first road so the test leaves nothing running.
  finish(first, false);
}

TEST_F(DownloadRoads, AFinishForAnotherUrlChangesNothing) {
  auto url = blob_url();
  auto staged = downloaded(url);
  // A fresh URL has no recorded destination, so the finish carries no path and belongs to no road.
  finish(blob_url(), false);
  finish(blob_url(), true);
  memory::run_until_idle(handle());
  EXPECT_TRUE(messages().empty());
  EXPECT_TRUE(in_progress());
  EXPECT_TRUE(std::filesystem::exists(staged.destination));
  finish(url, false);
  // A failed finish for the road's own URL drops the flag before it returns, with no pumping.
  EXPECT_FALSE(in_progress());
}

TEST_F(DownloadRoads, OnlyTheMainWebViewIsWatched) {
  // A second window with the same handler: only the window named main is watched.
  auto other = platform::build_webview_window(
      handle(), platform::WindowBuilder("other", platform::WebviewUrl::app("index.html"))
                    .on_download(download_handler(state_)));
  ASSERT_TRUE(other);
  auto requested = memory::request_download(*other, blob_url(), std::string(kLeaseName));
  EXPECT_TRUE(requested.allowed);
  // The signed name goes straight to the download folder, and no road starts.
  EXPECT_EQ(requested.destination, memory::DOWNLOAD_FOLDER / std::string(kLeaseName));
  EXPECT_FALSE(in_progress());
}

TEST_F(DownloadRoads, TheWindowClosedBeforeThePanelEndsTheRoadSilently) {
  auto url = blob_url();
  downloaded(url);
  // A copy of the window is kept, so the event can still name it after it has closed.
  const platform::AppWindow window = main_window();
  ASSERT_TRUE(window.close_window());
  platform::DownloadEvent finished;
  finished.kind = platform::DownloadEvent::Kind::finished;
  finished.url = url;
  finished.success = true;
  // The event is fed directly, because the closed window can no longer report it.
  EXPECT_TRUE(handle_download_event(state_, window, finished));
  ASSERT_TRUE(wait_until_idle());
  memory::run_until(
      handle(), [] { return false; }, std::chrono::milliseconds(50));
  EXPECT_TRUE(messages().empty());
  EXPECT_TRUE(panels().empty());
  EXPECT_TRUE(staging_dirs().empty());
}

TEST_F(DownloadRoads, AMessageWithoutTheMainWindowHasNoParent) {
  ASSERT_TRUE(main_window().close_window());
  show_signed_document_message(handle(), SAVED_MESSAGE, false);
  ASSERT_EQ(messages().size(), 1U);
  EXPECT_EQ(messages()[0].parent, std::nullopt);
}

// Story: a quit that came the moment a save ended dropped its message, still queued, with the
// loop: the copy was in place and the user was told nothing anywhere.
TEST_F(DownloadRoads, AMessageTheQuitKeepsOffTheScreenGoesToStandardError) {
  const auto from_a_worker = [this](std::string_view text) {
    // Asked for from another thread, so the message is posted to the loop, not shown at once.
    std::thread([&] { show_signed_document_message(handle(), text, false); }).join();
  };
  ::testing::internal::CaptureStderr();
  from_a_worker(SAVE_CANCELLED_MESSAGE);
  // The first message is pumped onto the screen before anything else happens.
  ASSERT_TRUE(memory::run_until(handle(), [&] { return messages().size() == 1; }));
  from_a_worker(SAVED_MESSAGE);
  // The second message is still queued when the loop ends, so it goes unrun on screen and goes to
  // standard error instead.
  shut_down();
  const std::string told = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(told, std::string(SAVED_MESSAGE) + "\n") << "the shown message is not repeated";
  ASSERT_EQ(messages().size(), 1U);
  EXPECT_EQ(messages()[0].text, SAVE_CANCELLED_MESSAGE);

  ::testing::internal::CaptureStderr();
  // Once the loop has ended, a message goes straight to standard error.
  from_a_worker(SAVED_MESSAGE);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string(SAVED_MESSAGE) + "\n")
      << "nor is one asked for once the loop has ended";
}

}  // namespace
}  // namespace ostrevan::signed_downloads::testing
