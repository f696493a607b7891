// What a backend provides to the dialog service. Both calls are made on the main thread and do
// not block it: the dialog is shown and the call returns.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "platform/dialog.h"

namespace platform::backend {

// `parent` is the native handle of the parent window, or null.
void show_message_dialog(const ApplicationHandle& app, const MessageDialogRequest& request,
                         void* parent);

// `on_answer` runs once on the main thread: with the chosen path, or with nothing when the panel
// was dismissed or destroyed unanswered.
void show_save_panel(const ApplicationHandle& app, const SavePanelRequest& request, void* parent,
                     std::function<void(std::optional<std::filesystem::path>)> on_answer);

}  // namespace platform::backend
