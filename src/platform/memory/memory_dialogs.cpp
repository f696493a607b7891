// Dialogs on the in-memory backend: recorded as they are shown; a test answers save panels.
#include "memory_dialogs.h"

#include <cassert>
#include <utility>

#include "core/dialog_backend.h"
#include "platform/memory/memory_backend.h"

namespace platform::memory {
namespace {

struct OpenPanel {
  SavePanelRecord record;
  std::function<void(std::optional<std::filesystem::path>)> on_answer;
};

struct Dialogs {
  std::vector<MessageDialogRecord> messages;
  std::vector<OpenPanel> panels;
  std::function<void(const MessageDialogRecord&)> observer;
};

// Touched on the main thread only: the dialog service posts every dialog there.
Dialogs& dialogs() {
  static Dialogs instance;
  return instance;
}

// The memory window's native handle is its record.
std::optional<std::string> parent_label(void* parent) {
  if (parent == nullptr) return std::nullopt;
  return static_cast<WindowRecord*>(parent)->config.label;
}

}  // namespace

void reset_dialogs() {
  dialogs() = Dialogs{};
}

std::vector<MessageDialogRecord> message_dialogs() {
  return dialogs().messages;
}

void set_message_observer(std::function<void(const MessageDialogRecord&)> observer) {
  dialogs().observer = std::move(observer);
}

std::vector<SavePanelRecord> save_panels() {
  std::vector<SavePanelRecord> records;
  for (const auto& panel : dialogs().panels) records.push_back(panel.record);
  return records;
}

void answer_save_panel(std::size_t index, std::optional<std::filesystem::path> path) {
  OpenPanel& panel = dialogs().panels.at(index);
  assert(!panel.record.answered && "a panel is answered once");
  panel.record.answered = true;
  auto on_answer = std::move(panel.on_answer);
  on_answer(std::move(path));
}

}  // namespace platform::memory

namespace platform::backend {

void show_message_dialog(const ApplicationHandle& app, const MessageDialogRequest& request,
                         void* parent) {
  assert(app.is_main_thread());
  auto& dialogs = memory::dialogs();
  dialogs.messages.push_back(memory::MessageDialogRecord{request.title, request.text, request.kind,
                                                         memory::parent_label(parent)});
  if (dialogs.observer) dialogs.observer(dialogs.messages.back());
}

void show_save_panel(const ApplicationHandle& app, const SavePanelRequest& request, void* parent,
                     std::function<void(std::optional<std::filesystem::path>)> on_answer) {
  assert(app.is_main_thread());
  memory::OpenPanel panel;
  panel.record = memory::SavePanelRecord{request.title, request.file_name, request.filters,
                                         memory::parent_label(parent), false};
  panel.on_answer = std::move(on_answer);
  memory::dialogs().panels.push_back(std::move(panel));
}

}  // namespace platform::backend
