// A sign-in page that no user action let through is not dropped in silence: the client asks
// whether to open it in the browser, with one dialog of its own over the main window. A page or
// frame that keeps asking cannot stack dialogs: while one is up, later refusals for its host
// replace the address it opens, and after the user said no, refusals are dropped for a while.
// Main thread only, as the navigation hook that feeds it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app.h"
#include "platform/url.h"

namespace ostrevan::shell {

inline constexpr std::string_view SIGN_IN_PROMPT_TITLE = "Ostrevan sign-in";
inline constexpr std::string_view SIGN_IN_PROMPT_OPEN = "Open";
inline constexpr std::string_view SIGN_IN_PROMPT_CANCEL = "Cancel";

// "Open the sign-in page of HOST in your browser?"
std::string sign_in_prompt_text(std::string_view host);

class SignInPrompt : public std::enable_shared_from_this<SignInPrompt> {
  // Only `create` makes one, so every prompt is shared and its dialog can hold it weakly.
  struct Token {
    explicit Token() = default;
  };

 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;
  // Long enough that a frame looping on sign-in pages gives the user time to leave the page; a
  // user who said no and then wants to sign in after all clicks the page's sign-in button, which
  // is a user action and needs no question.
  static constexpr Clock::duration QUIET_AFTER_CANCEL = std::chrono::seconds(30);

  static std::shared_ptr<SignInPrompt> create(Now now = &Clock::now);
  SignInPrompt(Token /*only create*/, Now now) : now_(std::move(now)) {}

  // A sign-in page the browser did not get for want of a user action.
  void refused(const platform::ApplicationHandle& app, const platform::Url& url);

 private:
  void ask(const platform::ApplicationHandle& app);
  void answered(bool accepted);

  Now now_;
  // The address the dialog on screen opens, and the host it names.
  std::optional<platform::Url> pending_;
  std::string host_;
  std::optional<Clock::time_point> cancelled_at_;
};

}  // namespace ostrevan::shell
