// From a finished signed download to the saved file: validation, the save panel, the copy.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "ostrevan/signed_downloads/pending_download.h"
#include "platform/app.h"
#include "platform/exit_hold.h"

namespace ostrevan::signed_downloads {

inline constexpr std::string_view SAVE_PANEL_TITLE = "Save signed document";
inline constexpr std::string_view SAVE_PANEL_FILTER_NAME = "PDF";
inline constexpr std::string_view SAVE_PANEL_FILTER_EXTENSION = "pdf";

// Body of "signed-pdf-ready": checks the staged file and asks for the save panel over `main`.
void offer_signed_save(const platform::ApplicationHandle& app, PendingSignedDownload record);

// The panel's answer, on the dialog service's waiting thread.
void on_save_panel_result(const platform::ApplicationHandle& app, PendingSignedDownload record,
                          std::optional<std::filesystem::path> chosen);

// Body of "signed-pdf-save": copies to `destination`, ends the record, then tells the outcome.
// The quit waits for it through `exit_hold`, and a quit that has waited long enough stops the
// copy, which then leaves nothing at the destination.
void save_signed_copy(const platform::ApplicationHandle& app, PendingSignedDownload record,
                      const std::filesystem::path& destination,
                      const platform::ExitHold& exit_hold);

// After the quit's wait, when the process is about to end: a copy still under way (a flush to a
// slow drive that has not returned) is cut off, and says so on standard error. Its hidden file
// stays until the next start removes it.
void tell_copies_cut_off_by_quit(const std::filesystem::path& cache);

}  // namespace ostrevan::signed_downloads
