/*
 * Builds a dialog observer whose three callbacks each append one JSON object per dialog, as a
 * single line, to the given file; the callbacks share the path through a shared pointer, so copies
 * of the observer outlive the caller's argument.
 */
#include "platform/gtk/test_dialog_journal.h"

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

namespace platform::gtk {
namespace {

// Dialogs are shown on the main thread, one at a time: the file needs no lock.
void append(const std::filesystem::path& file, const nlohmann::json& entry) {
  // Opening in append mode for each entry keeps the earlier lines and creates the file on first
  // use.
  std::ofstream out(file, std::ios::app);
  out << entry.dump() << '\n';
}

}  // namespace

DialogObserver test_dialog_journal(std::filesystem::path file) {
  auto path = std::make_shared<const std::filesystem::path>(std::move(file));
  DialogObserver observer;
  observer.on_message = [path](const MessageDialogRequest& request, bool parented) {
    append(*path, {{"dialog", "message"},
                   {"kind", request.kind == MessageDialogKind::error ? "error" : "info"},
                   {"title", request.title},
                   {"text", request.text},
                   {"parented", parented}});
  };
  observer.on_save_panel = [path](const SavePanelRequest& request, bool parented) {
    append(*path, {{"dialog", "save-panel"},
                   {"title", request.title},
                   {"name", request.file_name},
                   {"parented", parented}});
  };
  // The buttons go into the line cancel label first, then accept label.
  observer.on_question = [path](const QuestionDialogRequest& request, bool parented, bool focused) {
    append(*path, {{"dialog", "question"},
                   {"title", request.title},
                   {"text", request.text},
                   {"buttons", {request.cancel_label, request.accept_label}},
                   {"parented", parented},
                   {"focused", focused}});
  };
  return observer;
}

}  // namespace platform::gtk
