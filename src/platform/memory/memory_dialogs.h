// The dialogs of the in-memory backend, kept apart from its windows.
#pragma once

namespace platform::memory {

// Forgets every dialog; panels not yet answered are dropped unanswered.
void reset_dialogs();

}  // namespace platform::memory
