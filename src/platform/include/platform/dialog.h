// Native dialogs of the dialog service: a save panel that asks for one path, and message dialogs
// that tell something and wait for nobody. Both may be asked for from any thread; the dialogs
// themselves are built and shown on the main thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.h"
#include "platform/result.h"
#include "platform/window.h"

namespace platform {

enum class MessageDialogKind { info, error };

struct MessageDialogRequest {
  std::string title;
  std::string text;
  MessageDialogKind kind = MessageDialogKind::info;
  // The window the dialog belongs to; a closed window leaves the dialog without a parent.
  std::optional<AppWindow> parent;
  // Runs once on the main thread when the dialog is gone: dismissed, or destroyed with its parent
  // or the application.
  std::function<void()> on_closed;
  // Runs once, on whichever thread lets the request go, when the dialog never came up: it could
  // not be posted, or the loop ended before its turn (a quit that came just after the request).
  std::function<void()> on_unshown;
};

// A question with two answers, for something the user is asked to let happen. It never takes
// the keyboard from another application: it is shown without focus when the parent window is not
// the active one.
struct QuestionDialogRequest {
  std::string title;
  std::string text;
  std::string accept_label;
  std::string cancel_label;
  std::optional<AppWindow> parent;
  // Runs once on the main thread: true for the accept button; false for the cancel button, for
  // Escape or the window manager's close, and for a dialog destroyed with its parent or the
  // application.
  std::function<void(bool accepted)> on_answer;
  // As for a message dialog: runs instead of everything else when the dialog never came up.
  std::function<void()> on_unshown;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct SavePanelRequest {
  std::optional<AppWindow> parent;
  std::string title;
  std::string file_name;
  std::vector<FileFilter> filters;
};

// Called once with the chosen path, or with nothing when the user dismissed the panel.
using SavePanelAnswer = std::function<void(std::optional<std::filesystem::path>)>;

class DialogService;
DialogService* dialog_state(const ApplicationHandle& app);

// Posts the dialog to the main thread and returns; it has one OK button and its answer is not
// reported. An error (and nothing shown) when the event loop has ended.
Result<void> show_message_dialog(const ApplicationHandle& app, MessageDialogRequest request);
// The same, except that while a dialog of the same title, kind and text asked for this way is on
// screen, nothing more is shown: a page that repeats what makes a message cannot stack them.
Result<void> show_message_dialog_once(const ApplicationHandle& app, MessageDialogRequest request);

// Posts the question to the main thread and returns; an error (and nothing shown) when the event
// loop has ended.
Result<void> show_question_dialog(const ApplicationHandle& app, QuestionDialogRequest request);

// Starts the service's thread "dialog-wait", which posts the panel to the main thread, waits for
// the user and then calls `answer` exactly once. When the panel cannot be posted (the loop has
// ended) `answer` is destroyed without being called; so it is when the thread cannot start, and
// that error is returned. The panel asks no overwrite question: the caller decides what an
// existing file means.
Result<void> show_save_panel(const ApplicationHandle& app, SavePanelRequest request,
                             SavePanelAnswer answer);

}  // namespace platform
