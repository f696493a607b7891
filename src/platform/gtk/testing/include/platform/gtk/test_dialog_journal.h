// Test-only: the end-to-end tests cannot read a dialog's text off the screen, so the client
// executable they start hands the backend an observer that appends one JSON line per dialog
// (message dialogs with kind, title and text; save panels with title and proposed name;
// questions with title, text, buttons and whether they took the focus) to a
// file. Linked by the end-to-end client, never by the shipped executable.
#pragma once

#include <filesystem>

#include "platform/gtk/gtk_backend.h"

namespace platform::gtk {

DialogObserver test_dialog_journal(std::filesystem::path file);

}  // namespace platform::gtk
