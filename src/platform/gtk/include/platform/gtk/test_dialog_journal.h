// Test-only: the end-to-end tests cannot read a dialog's text off the screen, so the client
// executable they start asks the backend to append one JSON line per dialog it shows (message
// dialogs with kind, title and text; save panels with title and proposed name) to a file. The
// shipped client never calls this. Set before `build_app`.
#pragma once

#include <filesystem>

namespace platform::gtk {

void set_test_dialog_journal(std::filesystem::path file);

}  // namespace platform::gtk
