/*
 * Checks how a SignInOpener handles refused navigations to sign-in pages in the main view. Without
 * a user action, a burst of refusals raises one question dialog, and accepting it launches
 * xdg-open with the latest address. Cancel silences further questions for thirty seconds, measured
 * on the test's own clock. A noted user action launches once without asking. The fixture drives
 * time through `now_` and keeps `launched_` as the command list the backend must have recorded.
 */
#include "ostrevan/shell/sign_in_prompt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ostrevan/settings.h"
#include "ostrevan/shell/navigation.h"
#include "platform/memory/memory_backend.h"
#include "platform/url.h"
#include "shell_fixture.h"

namespace ostrevan::shell {
namespace {

namespace memory = platform::memory;
using namespace std::chrono_literals;
using Clock = OpenerActivation::Clock;

// Copied into strings so tests can build addresses and expected dialog text by concatenation.
const std::string www_host(settings::www_app_host);
const std::string idp_host(settings::identity_provider_host);

// Every address passed here is expected to parse, since the result is unwrapped with `value()`.
platform::Url sign_in_url(const std::string& text) {
  return platform::parse_url(text).value();
}

// Each n gives a distinct address on the same host and query flag, so a launched command shows
// which attempt won. For example, a burst n=1..5 followed by Accept must launch the n=5 address.
std::string flagged(int n) {
  return "https://" + www_host + "/app?desktop_auth=1&n=" + std::to_string(n);
}

class SignInPromptTest : public testing::ShellFixture {
 protected:
  // The main view's navigation to a sign-in page, after the free launch is gone.
  void SetUp() override {
    ShellFixture::SetUp();
    // The free launch needs no dialog, so every test starts after it has been spent.
    ASSERT_FALSE(decide_navigation(handle(), opener_, sign_in_url(flagged(0))));
    // The free launch has already started xdg-open for n=0, so every later comparison of launched
    // commands begins with this entry.
    launched_.push_back({"xdg-open", sign_in_url(flagged(0)).as_str()});
  }

  // Every navigation here must be refused. Running the loop until idle lets dialogs and launches
  // the opener queues happen before the test inspects the backend.
  void navigate(const std::string& text, bool user_gesture = false) {
    EXPECT_FALSE(decide_navigation(handle(), opener_, sign_in_url(text), user_gesture)) << text;
    memory::run_until_idle(handle());
  }

  std::vector<memory::QuestionDialogRecord> questions() const {
    return backend().question_dialogs();
  }

  // Starts at the clock's epoch and moves only when a test adds to it. The opener reads it through
  // the lambda below, so declaring it first guarantees it exists when `opener_` is built.
  Clock::time_point now_{};
  SignInOpener opener_{[this] { return now_; }};
  // The commands the backend must have recorded, in order. A launch that fails to start is never
  // appended.
  std::vector<std::vector<std::string>> launched_;
};

TEST_F(SignInPromptTest, ASignInWithoutAUserActionAsksOnceAndOpenStartsTheLatestAddress) {
  // A session that expired: the application sends itself to sign-in by script, again and again.
  for (int n = 1; n <= 5; ++n) navigate(flagged(n));
  // Five refusals while the dialog is pending collapse into a single question.
  ASSERT_EQ(questions().size(), 1U);
  const memory::QuestionDialogRecord question = questions().front();
  EXPECT_EQ(question.text, "Open the sign-in page of " + www_host + " in your browser?");
  EXPECT_EQ(question.title, SIGN_IN_PROMPT_TITLE);
  EXPECT_EQ(question.accept_label, "Open");
  EXPECT_EQ(question.cancel_label, "Cancel");
  // The dialog is attached to the main window rather than floating free.
  EXPECT_EQ(question.parent, std::optional<std::string>("main"));
  EXPECT_EQ(backend().launched_commands(), launched_) << "nothing starts before the answer";

  backend().answer_question_dialog(0, true);
  // Accepting opens the last address that arrived (n=5), not the one that raised the dialog (n=1).
  launched_.push_back({"xdg-open", sign_in_url(flagged(5)).as_str()});
  EXPECT_EQ(backend().launched_commands(), launched_);
  // Answered, the next refusal asks again.
  navigate(flagged(6));
  // Once the dialog is answered the pending state clears, so a new refusal raises a second dialog.
  EXPECT_EQ(questions().size(), 2U);
}

TEST_F(SignInPromptTest, WhileAskingARefusalForAnotherHostIsDropped) {
  navigate(flagged(1));
  // This refusal is for another host. It neither raises a dialog nor replaces the pending address.
  navigate("https://" + idp_host + "/signin");
  // A refusal for the same host replaces the pending address, so n=2 is what Accept launches.
  navigate(flagged(2));
  ASSERT_EQ(questions().size(), 1U);
  backend().answer_question_dialog(0, true);
  launched_.push_back({"xdg-open", sign_in_url(flagged(2)).as_str()});
  EXPECT_EQ(backend().launched_commands(), launched_)
      << "the host the dialog named, never another one";
}

TEST_F(SignInPromptTest, CancelDropsTheAddressAndTheNextThirtySecondsOfRefusals) {
  navigate(flagged(1));
  ASSERT_EQ(questions().size(), 1U);
  // Cancel records the time, here the epoch, as the start of the quiet period.
  backend().answer_question_dialog(0, false);
  // A frame that loops on sign-in pages cannot hold the user in dialogs.
  for (const auto after : {0s, 10s, 19s}) {
    now_ += after;
    navigate(flagged(2));
  }
  EXPECT_EQ(questions().size(), 1U);
  EXPECT_EQ(backend().launched_commands(), launched_);
  // The clock now reads 30s after Cancel, so the quiet period has ended and the next refusal asks
  // again.
  now_ += 1s;
  navigate(flagged(3));
  ASSERT_EQ(questions().size(), 2U);
  backend().answer_question_dialog(1, true);
  launched_.push_back({"xdg-open", sign_in_url(flagged(3)).as_str()});
  EXPECT_EQ(backend().launched_commands(), launched_);
}

TEST_F(SignInPromptTest, AUserActionStartsTheBrowserWithoutAskingAndIsSpentByTheAttempt) {
  // The opener fails to start: the attempt used the press all the same.
  backend().faults().refuse_launch = true;
  opener_.activation.note_user_action();
  navigate(flagged(1), true);
  backend().faults().refuse_launch = false;
  // A user action skips the dialog even when the launch itself fails.
  EXPECT_TRUE(questions().empty());
  // The gesture flag is set, but no new user action was noted, so this refusal has to ask.
  navigate(flagged(2), true);
  ASSERT_EQ(questions().size(), 1U) << "a spent press lets nothing through";

  backend().answer_question_dialog(0, false);
  now_ += 1s;
  // One second after a Cancel is inside the quiet period, yet a fresh user action still launches
  // directly.
  opener_.activation.note_user_action();
  navigate(flagged(3), true);
  launched_.push_back({"xdg-open", sign_in_url(flagged(3)).as_str()});
  EXPECT_EQ(backend().launched_commands(), launched_) << "a click is not held back by a Cancel";
}

// One click that opens thirty windows for sign-in pages starts one browser; the rest ask.
TEST_F(SignInPromptTest, OneClickForManyNewWindowsStartsOneBrowser) {
  // A single noted action is shared by all thirty requests. The first request spends it, and the
  // other twenty-nine collapse into one question.
  opener_.activation.note_user_action();
  for (int n = 1; n <= 30; ++n)
    handle_new_window_request(handle(), opener_, sign_in_url(flagged(n)));
  // Launches and dialogs are queued, so the loop must run before the backend's records are
  // complete.
  memory::run_until_idle(handle());
  launched_.push_back({"xdg-open", sign_in_url(flagged(1)).as_str()});
  EXPECT_EQ(backend().launched_commands(), launched_);
  EXPECT_EQ(questions().size(), 1U);
}

}  // namespace
}  // namespace ostrevan::shell
