#include "ostrevan/signed_downloads/save_road.h"

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "ostrevan/config/main_window.h"
#include "ostrevan/signed_downloads/messages.h"
#include "ostrevan/signed_downloads/staged_pdf.h"
#include "ostrevan/signed_downloads/staging_sweep.h"
#include "platform/dialog.h"
#include "platform/threads.h"

namespace ostrevan::signed_downloads {
namespace {

platform::SavePanelRequest save_panel_request(const platform::AppWindow& parent,
                                              const PendingSignedDownload& record) {
  platform::SavePanelRequest request;
  request.parent = parent;
  request.title = std::string(SAVE_PANEL_TITLE);
  request.file_name = record.suggested_name;
  request.filters.push_back(platform::FileFilter{std::string(SAVE_PANEL_FILTER_NAME),
                                                 {std::string(SAVE_PANEL_FILTER_EXTENSION)}});
  return request;
}

std::string_view copy_outcome_message(const platform::Result<std::uint64_t>& copied) {
  if (copied) return SAVED_MESSAGE;
  if (copied.error().kind == platform::ErrorKind::already_exists) return DESTINATION_EXISTS_MESSAGE;
  return SAVE_FAILED_MESSAGE;
}

}  // namespace

void offer_signed_save(const platform::ApplicationHandle& app, PendingSignedDownload record) {
  if (!validate_staged_pdf(record.staged_path)) {
    show_signed_document_message(app, DOWNLOAD_FAILED_MESSAGE, true);
    end_signed_download(std::move(record));
    return;
  }
  auto window = app.window_by_label(config::MAIN_WINDOW_LABEL);
  if (!window) {
    end_signed_download(std::move(record));
    return;
  }
  auto request = save_panel_request(*window, record);
  // A panel that cannot be posted destroys the answer, and with it the record; nobody is told.
  (void)platform::show_save_panel(app, std::move(request),
                                  [app = app.clone_app_handle(), held = hold(std::move(record))](
                                      std::optional<std::filesystem::path> chosen) mutable {
                                    on_save_panel_result(app, std::move(*held), std::move(chosen));
                                    held.reset();
                                  });
}

void on_save_panel_result(const platform::ApplicationHandle& app, PendingSignedDownload record,
                          std::optional<std::filesystem::path> chosen) {
  if (!chosen) {
    show_signed_document_message(app, SAVE_CANCELLED_MESSAGE, false);
    end_signed_download(std::move(record));
    return;
  }
  if (chosen->empty() || chosen->native().front() != '/') {
    show_signed_document_message(app, NOT_LOCAL_DESTINATION_MESSAGE, true);
    end_signed_download(std::move(record));
    return;
  }
  // Taken before the thread exists, so no quit can end the process between the answer and the
  // copy. A quit already under way gets no copy to cut off, and nobody left to tell.
  auto exit_hold = app.hold_exit();
  if (!exit_hold) {
    end_signed_download(std::move(record));
    return;
  }
  auto started = platform::spawn_named_thread(
      "signed-pdf-save",
      [app = app.clone_app_handle(), held = hold(std::move(record)),
       destination = std::move(*chosen),
       exit_hold = std::make_shared<platform::ExitHold>(std::move(exit_hold.value()))]() mutable {
        save_signed_copy(app, std::move(*held), destination, *exit_hold);
        held.reset();
        // Released last: the quit waits until the staging directory is gone too.
        exit_hold.reset();
      });
  // A thread that did not start has destroyed its closure, and the record with it, by now.
  if (!started) show_signed_document_message(app, SAVE_FAILED_MESSAGE, true);
}

void save_signed_copy(const platform::ApplicationHandle& app, PendingSignedDownload record,
                      const std::filesystem::path& destination,
                      const platform::ExitHold& exit_hold) {
  // The record of the copy goes beside the staging directories, in the root the next start
  // sweeps.
  const std::filesystem::path records = record.staged_path.parent_path().parent_path();
  const auto copied = copy_staged_pdf(record.staged_path, destination, records, system_file_calls(),
                                      [&] { return exit_hold.should_give_up(); });
  // Before the message: the staging directory is gone and a new signed download is accepted by
  // the time the user reads it.
  end_signed_download(std::move(record));
  show_signed_document_message(app, copy_outcome_message(copied), !copied.ok());
}

void tell_copies_cut_off_by_quit(const std::filesystem::path& cache) {
  // A copy removes its record once its hidden file is gone, so each record left is a copy that
  // has not ended.
  for (std::size_t left = count_own_copy_records(cache); left > 0; --left) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(SAVE_CUT_OFF_MESSAGE.size()),
                 SAVE_CUT_OFF_MESSAGE.data());
  }
}

}  // namespace ostrevan::signed_downloads
