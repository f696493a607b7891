// Dialogs on the in-memory backend: recorded as they are shown; a test answers save panels.
#include <utility>

#include "platform/fatal.h"
#include "platform/memory/memory_backend.h"

namespace platform::memory {
namespace {

// A dialog shown without a parent records no label; otherwise the record keeps the parent's label
// as it is at the moment the dialog is shown.
std::optional<std::string> parent_label(const NativeWindow* parent) {
  if (parent == nullptr) return std::nullopt;
  return parent->label;
}

}  // namespace

// The records come back in the order the panels were shown, so a record's position here is the
// index that answer_save_panel takes.
std::vector<SavePanelRecord> MemoryBackend::save_panels() const {
  std::vector<SavePanelRecord> records;
  for (const auto& panel : panels_) records.push_back(panel.record);
  return records;
}

void MemoryBackend::answer_save_panel(std::size_t index,
                                      std::optional<std::filesystem::path> path) {
  assert_main_thread();
  // at() throws std::out_of_range for an index past the panels shown so far.
  OpenPanel& panel = panels_.at(index);
  // Checked in every build type, as the backend's other checks are.
  if (panel.record.answered) fatal_report("a panel is answered once");
  // The panel is marked answered before its callback runs, so a second answer, even one made from
  // inside the callback, reaches the fatal report.
  panel.record.answered = true;
  // The callback runs from a local move rather than from the panel entry, which stays in panels_
  // holding an emptied function.
  auto on_answer = std::move(panel.on_answer);
  on_answer(std::move(path));
}

std::vector<QuestionDialogRecord> MemoryBackend::question_dialogs() const {
  std::vector<QuestionDialogRecord> records;
  for (const auto& question : questions_) records.push_back(question.record);
  return records;
}

void MemoryBackend::answer_question_dialog(std::size_t index, bool accepted) {
  assert_main_thread();
  // Indexes follow the order of questions_, so question_dialogs()[i] is the dialog answered by
  // index i.
  OpenQuestion& question = questions_.at(index);
  if (question.record.answered) fatal_report("a question is answered once");
  question.record.answered = true;
  auto on_answer = std::move(question.on_answer);
  // A request that came without on_answer leaves this empty, and answering then only marks the
  // record.
  if (on_answer) on_answer(accepted);
}

void MemoryBackend::show_question_dialog(const ApplicationHandle& /*app*/,
                                         QuestionDialogRequest request,
                                         const NativeWindow* parent) {
  assert_main_thread();
  OpenQuestion question;
  // The app handle is not used; the record copies the request's labels, and the request's callback
  // moves into the open question.
  question.record = QuestionDialogRecord{request.title, request.text, request.accept_label,
                                         request.cancel_label, parent_label(parent)};
  question.on_answer = std::move(request.on_answer);
  questions_.push_back(std::move(question));
}

void MemoryBackend::show_message_dialog(const ApplicationHandle& /*app*/,
                                        const MessageDialogRequest& request,
                                        const NativeWindow* parent) {
  assert_main_thread();
  messages_.push_back(
      MessageDialogRecord{request.title, request.text, request.kind, parent_label(parent)});
  // Records and closers are pushed in pairs, so messages_[i] and message_closers_[i] always belong
  // to the same dialog.
  message_closers_.push_back(request.on_closed);
  if (message_observer_) message_observer_(messages_.back());
}

void MemoryBackend::close_message_dialog(std::size_t index) {
  assert_main_thread();
  MessageDialogRecord& message = messages_.at(index);
  if (message.closed) fatal_report("a message dialog is closed once");
  message.closed = true;
  // std::exchange empties the stored closer before calling it, so it runs at most once; an empty
  // closer is skipped.
  if (auto closed = std::exchange(message_closers_.at(index), nullptr)) closed();
}

void MemoryBackend::show_save_panel(
    const ApplicationHandle& /*app*/, const SavePanelRequest& request, const NativeWindow* parent,
    std::function<void(std::optional<std::filesystem::path>)> on_answer) {
  assert_main_thread();
  OpenPanel panel;
  panel.record =
      SavePanelRecord{request.title, request.file_name, request.filters, parent_label(parent)};
  panel.on_answer = std::move(on_answer);
  // The new panel's index is its position in panels_, the index a test passes to
  // answer_save_panel.
  panels_.push_back(std::move(panel));
}

}  // namespace platform::memory
