/*
 * Asks the user whether to open a sign-in page that the opener refused. It keeps at most one
 * question dialog open and stays quiet for QUIET_AFTER_CANCEL after a cancel; an accepted answer
 * opens the pending page.
 */
#include "ostrevan/shell/sign_in_prompt.h"

#include <utility>

#include "ostrevan/config/main_window.h"
#include "ostrevan/shell/navigation.h"
#include "platform/dialog.h"

namespace ostrevan::shell {

std::string sign_in_prompt_text(std::string_view host) {
  return "Open the sign-in page of " + std::string(host) + " in your browser?";
}

std::shared_ptr<SignInPrompt> SignInPrompt::create(Now now) {
  // Always made under shared ownership, which weak_from_this in ask requires.
  return std::make_shared<SignInPrompt>(Token{}, std::move(now));
}

void SignInPrompt::refused(const platform::ApplicationHandle& app, const platform::Url& url) {
  if (cancelled_at_ && now_() - *cancelled_at_ < QUIET_AFTER_CANCEL) return;
  const std::string host(platform::url_host_str(url).value_or(""));
  if (pending_) {
    // Only the host the dialog names: the user must never be shown one host and sent to another.
    if (host == host_) pending_ = url;
    return;
  }
  pending_ = url;
  host_ = host;
  ask(app);
}

void SignInPrompt::ask(const platform::ApplicationHandle& app) {
  platform::QuestionDialogRequest request;
  request.title = std::string(SIGN_IN_PROMPT_TITLE);
  request.text = sign_in_prompt_text(host_);
  request.accept_label = std::string(SIGN_IN_PROMPT_OPEN);
  request.cancel_label = std::string(SIGN_IN_PROMPT_CANCEL);
  request.parent = app.window_by_label(config::MAIN_WINDOW_LABEL);
  // The dialog may outlive the policy at exit; it then finds nobody to answer.
  std::weak_ptr<SignInPrompt> weak = weak_from_this();
  request.on_answer = [weak](bool accepted) {
    if (auto prompt = weak.lock()) prompt->answered(accepted);
  };
  request.on_unshown = [weak] {
    // A dialog that never appeared clears the pending page, so the next refusal can ask again.
    if (auto prompt = weak.lock()) prompt->pending_.reset();
  };
  (void)platform::show_question_dialog(app, std::move(request));
}

void SignInPrompt::answered(bool accepted) {
  // The pending page is taken whatever the answer, so a later refusal starts a new question.
  auto url = std::exchange(pending_, std::nullopt);
  if (!accepted) {
    cancelled_at_ = now_();
    return;
  }
  // An accepted page goes straight to the opener, without the activation check.
  if (url) start_system_opener(*url);
}

}  // namespace ostrevan::shell
