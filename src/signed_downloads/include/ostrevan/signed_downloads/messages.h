// The native message dialogs that tell the user how a signed download ended.
#pragma once

#include <string_view>

#include "platform/app.h"

namespace ostrevan::signed_downloads {

inline constexpr std::string_view SIGNED_DOCUMENT_TITLE = "Ostrevan signed document";

inline constexpr std::string_view UNTRUSTED_SOURCE_MESSAGE =
    "This signed file could not be downloaded. Try opening it again in Ostrevan.";
inline constexpr std::string_view SAVE_IN_PROGRESS_MESSAGE =
    "Finish the current signed-file save before downloading another file.";
inline constexpr std::string_view DOWNLOAD_FAILED_MESSAGE =
    "The signed file could not be downloaded. Try Download again.";
inline constexpr std::string_view SAVE_FAILED_MESSAGE =
    "The signed file could not be saved. Try Download again.";
inline constexpr std::string_view DOWNLOAD_TIMED_OUT_MESSAGE =
    "The signed-file download timed out. Try Download again.";
inline constexpr std::string_view SAVE_CANCELLED_MESSAGE = "Save cancelled. No file was saved.";
inline constexpr std::string_view NOT_LOCAL_DESTINATION_MESSAGE =
    "The signed file could not be saved. Choose a local file destination and try again.";
inline constexpr std::string_view SAVED_MESSAGE = "The signed file was saved.";
// Only ever on standard error: the windows are gone by the time a quit cuts a copy off.
inline constexpr std::string_view SAVE_CUT_OFF_MESSAGE =
    "The signed file could not be saved: Ostrevan quit before the copy was finished. Try Download "
    "again.";
inline constexpr std::string_view DESTINATION_EXISTS_MESSAGE =
    "A file already exists at that destination. Choose a different name and try Download again.";

// Shows `text` in a dialog over the window `main` (or with no parent when it is gone), as an
// error or as information. Callable from any thread; it never waits for the dialog, and a text
// that cannot be posted any more (the loop has ended) goes to standard error instead. While the
// same message is on screen it is not shown again.
void show_signed_document_message(const platform::ApplicationHandle& app, std::string_view text,
                                  bool is_error);

}  // namespace ostrevan::signed_downloads
