// The backend's side of the test dialog journal (platform/gtk/test_dialog_journal.h).
#pragma once

#include <nlohmann/json.hpp>

namespace platform::gtk {

// Appends `entry` as one line when a journal was set; nothing otherwise.
void journal_dialog(const nlohmann::json& entry);

}  // namespace platform::gtk
