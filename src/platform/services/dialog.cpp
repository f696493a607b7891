// The dialog service: message dialogs and the save panel, asked for from any thread and shown on
// the main thread.
#include "platform/dialog.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "core/app_core.h"
#include "platform/services.h"
#include "platform/threads.h"

namespace platform {

class DialogService final : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }
  Result<void> initialize(const ApplicationHandle& /*app*/) override { return success(); }

  using Shown = std::tuple<std::string, MessageDialogKind, std::string>;
  // The messages of `show_message_dialog_once` on screen; main thread only.
  std::set<Shown> on_screen;
};

namespace {

// The parent's toolkit window, looked up on the main thread when the dialog is shown: the window
// may have closed since the dialog was asked for.
const NativeWindow* native_parent(const std::optional<AppWindow>& parent) {
  if (!parent) return nullptr;
  auto handle = parent->native_handle();
  return handle ? handle.value() : nullptr;
}

// Carried by a posted dialog: calls the request's `on_unshown` when the closure goes without
// having run.
class UnshownGuard {
 public:
  explicit UnshownGuard(std::function<void()> then) : then_(std::move(then)) {}
  UnshownGuard(const UnshownGuard&) = delete;
  UnshownGuard& operator=(const UnshownGuard&) = delete;
  ~UnshownGuard() {
    if (then_) then_();
  }
  void ran() { then_ = nullptr; }

 private:
  std::function<void()> then_;
};

using PanelAnswer = std::optional<std::filesystem::path>;

// The body of "dialog-wait": posts the panel and waits for the user without holding the main
// thread. An unanswered panel (destroyed with the application) closes the channel, and `answer`
// is then dropped uncalled.
void wait_for_save_panel(const ApplicationHandle& app, SavePanelRequest request,
                         const SavePanelAnswer& answer) {
  auto [sender, receiver] = channel_new<PanelAnswer>();
  auto posted = app.post_to_main_thread(
      [app, request = std::move(request),
       sender = std::make_shared<ChannelSender<PanelAnswer>>(std::move(sender))]() mutable {
        backend_of(app).show_save_panel(app, request, native_parent(request.parent),
                                        [sender = std::move(sender)](PanelAnswer chosen) mutable {
                                          sender->send(std::move(chosen));
                                          sender.reset();
                                        });
      });
  if (!posted) return;
  std::optional<PanelAnswer> chosen;
  if (receiver.recv(chosen) == RecvStatus::value) answer(std::move(*chosen));
}

}  // namespace

std::unique_ptr<Plugin> dialog_plugin() {
  return std::make_unique<DialogService>();
}

DialogService* dialog_state(const ApplicationHandle& app) {
  return app.plugin_state<DialogService>("dialog");
}

namespace {

// Posts `show` with the request to the main thread; the request's `on_unshown` runs instead when
// `show` never does (not posted, or dropped unrun with the loop).
Result<void> post_message_dialog(const ApplicationHandle& app, MessageDialogRequest request,
                                 void (*show)(const ApplicationHandle&, MessageDialogRequest&)) {
  auto unshown = std::make_shared<UnshownGuard>(std::move(request.on_unshown));
  return app.post_to_main_thread([app, request = std::move(request), unshown, show]() mutable {
    unshown->ran();
    show(app, request);
  });
}

void show_now(const ApplicationHandle& app, MessageDialogRequest& request) {
  backend_of(app).show_message_dialog(app, request, native_parent(request.parent));
}

void show_now_once(const ApplicationHandle& app, MessageDialogRequest& request) {
  if (DialogService* service = dialog_state(app)) {
    DialogService::Shown shown{request.title, request.kind, request.text};
    if (!service->on_screen.insert(shown).second) return;
    // Dialogs that the application's end destroys may report after the service is gone: the
    // closing finds the service again through the application.
    request.on_closed = [weak = app.downgrade(), shown = std::move(shown),
                         then = std::move(request.on_closed)] {
      if (auto owner = weak.lock()) {
        if (DialogService* open = dialog_state(*owner)) open->on_screen.erase(shown);
      }
      if (then) then();
    };
  }
  show_now(app, request);
}

}  // namespace

Result<void> show_message_dialog(const ApplicationHandle& app, MessageDialogRequest request) {
  return post_message_dialog(app, std::move(request), show_now);
}

Result<void> show_message_dialog_once(const ApplicationHandle& app, MessageDialogRequest request) {
  return post_message_dialog(app, std::move(request), show_now_once);
}

Result<void> show_question_dialog(const ApplicationHandle& app, QuestionDialogRequest request) {
  auto unshown = std::make_shared<UnshownGuard>(std::move(request.on_unshown));
  return app.post_to_main_thread([app, request = std::move(request), unshown]() mutable {
    unshown->ran();
    const NativeWindow* parent = native_parent(request.parent);
    backend_of(app).show_question_dialog(app, std::move(request), parent);
  });
}

Result<void> show_save_panel(const ApplicationHandle& app, SavePanelRequest request,
                             SavePanelAnswer answer) {
  return spawn_named_thread(
      "dialog-wait", [app, request = std::move(request), answer = std::move(answer)]() mutable {
        wait_for_save_panel(app, std::move(request), answer);
      });
}

}  // namespace platform
