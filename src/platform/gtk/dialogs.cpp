// The dialog service's windows: message dialogs and the save panel, in process
// (GtkFileChooserDialog; the portal is not used on these machines). Neither runs a nested loop.
#include <gtk/gtk.h>

#include <memory>
#include <utility>

#include "backend.h"
#include "gobject.h"
#include "platform/gtk/native_window.h"

namespace platform::gtk {
namespace {

constexpr const char* kPanelKey = "ostrevan-save-panel";
constexpr const char* kQuestionKey = "ostrevan-question";

GtkWindow* parent_window(const NativeWindow* parent) {
  return parent ? parent->window : nullptr;
}

void destroy_on_response(GtkDialog* dialog, gint /*response*/, GtkDialog* /*self*/) {
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Tells once that a message dialog is gone, however it went.
struct MessageClosed {
  std::function<void()> on_closed;

  static void on_destroy(GtkWidget* /*dialog*/, MessageClosed* self) {
    if (auto closed = std::exchange(self->on_closed, nullptr)) closed();
  }
};

// Answers a panel once: on its response, or with nothing when it is destroyed unanswered (its
// parent closed, the application quit).
struct PanelAnswer {
  std::function<void(std::optional<std::filesystem::path>)> on_answer;

  void give(std::optional<std::filesystem::path> path) {
    if (auto answer = std::exchange(on_answer, nullptr)) answer(std::move(path));
  }
  ~PanelAnswer() { give(std::nullopt); }
};

// Answers a question once: on its response, or "no" when it is destroyed unanswered.
struct QuestionAnswer {
  std::function<void(bool)> on_answer;

  void give(bool accepted) {
    if (auto answer = std::exchange(on_answer, nullptr)) answer(accepted);
  }
  ~QuestionAnswer() { give(false); }
};

void on_question_response(GtkDialog* dialog, gint response, QuestionAnswer* self) {
  self->give(response == GTK_RESPONSE_ACCEPT);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Shown while the user works in another application, a dialog that took the focus would take
// their next keys; it waits unfocused, marked as wanting attention, until the user comes to it.
void show_without_taking_focus(GtkWindow* dialog, GtkWindow* parent) {
  if (parent == nullptr || !gtk_window_is_active(parent)) {
    gtk_window_set_focus_on_map(dialog, FALSE);
    gtk_window_set_urgency_hint(dialog, TRUE);
  }
  gtk_widget_show(GTK_WIDGET(dialog));
}

void on_panel_response(GtkDialog* dialog, gint response, PanelAnswer* self) {
  std::optional<std::filesystem::path> chosen;
  // Escape and the window manager's close give DELETE_EVENT, not CANCEL: only ACCEPT saves.
  if (response == GTK_RESPONSE_ACCEPT) {
    GCharPtr file(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    if (file) chosen = std::filesystem::path(file.get());
  }
  self->give(std::move(chosen));
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void add_filter(GtkFileChooser* chooser, const FileFilter& filter) {
  GtkFileFilter* native = gtk_file_filter_new();  // floating; the chooser sinks it
  gtk_file_filter_set_name(native, filter.name.c_str());
  for (const std::string& extension : filter.extensions) {
    gtk_file_filter_add_pattern(native, ("*." + extension).c_str());
  }
  gtk_file_chooser_add_filter(chooser, native);
}

}  // namespace

void GtkBackend::show_message_dialog(const ApplicationHandle& /*app*/,
                                     const MessageDialogRequest& request,
                                     const NativeWindow* parent) {
  assert_main_thread();
  const GtkMessageType type =
      request.kind == MessageDialogKind::error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO;
  // Not modal: several may be open at once and none holds up the window.
  GtkWidget* dialog = gtk_message_dialog_new(parent_window(parent), GTK_DIALOG_DESTROY_WITH_PARENT,
                                             type, GTK_BUTTONS_OK, "%s", request.text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
  connect_signal(dialog, "response", destroy_on_response, GTK_DIALOG(dialog));
  if (request.on_closed) {
    connect_signal_owned(dialog, "destroy", MessageClosed::on_destroy,
                         std::make_unique<MessageClosed>(MessageClosed{request.on_closed}));
  }
  gtk_widget_show(dialog);
  if (dialog_observer_.on_message) dialog_observer_.on_message(request, parent != nullptr);
}

void GtkBackend::show_question_dialog(const ApplicationHandle& /*app*/,
                                      QuestionDialogRequest request, const NativeWindow* parent) {
  assert_main_thread();
  GtkWindow* parent_gtk = parent_window(parent);
  GtkWidget* dialog =
      gtk_message_dialog_new(parent_gtk, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                             GTK_BUTTONS_NONE, "%s", request.text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), request.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), request.accept_label.c_str(), GTK_RESPONSE_ACCEPT);
  // A stray Enter says no.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  auto answer = std::make_unique<QuestionAnswer>();
  answer->on_answer = std::move(request.on_answer);
  QuestionAnswer* raw = answer.get();
  g_object_set_data_full(G_OBJECT(dialog), kQuestionKey, answer.release(), [](gpointer data) {
    std::unique_ptr<QuestionAnswer>(static_cast<QuestionAnswer*>(data)).reset();
  });
  connect_signal(dialog, "response", on_question_response, raw);
  const bool focused = parent_gtk != nullptr && gtk_window_is_active(parent_gtk);
  show_without_taking_focus(GTK_WINDOW(dialog), parent_gtk);
  if (dialog_observer_.on_question) {
    dialog_observer_.on_question(request, parent != nullptr, focused);
  }
}

void GtkBackend::show_save_panel(
    const ApplicationHandle& /*app*/, const SavePanelRequest& request, const NativeWindow* parent,
    std::function<void(std::optional<std::filesystem::path>)> on_answer) {
  assert_main_thread();
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      request.title.c_str(), parent_window(parent), GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
      GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, FALSE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (!request.file_name.empty()) {
    gtk_file_chooser_set_current_name(chooser, request.file_name.c_str());
  }
  for (const FileFilter& filter : request.filters) add_filter(chooser, filter);

  auto answer = std::make_unique<PanelAnswer>();
  answer->on_answer = std::move(on_answer);
  PanelAnswer* raw = answer.get();
  // The answer belongs to the dialog: it is given, at the latest, when the dialog is finalised.
  g_object_set_data_full(G_OBJECT(dialog), kPanelKey, answer.release(), [](gpointer data) {
    std::unique_ptr<PanelAnswer>(static_cast<PanelAnswer*>(data)).reset();
  });
  connect_signal(dialog, "response", on_panel_response, raw);
  gtk_widget_show(dialog);
  if (dialog_observer_.on_save_panel) dialog_observer_.on_save_panel(request, parent != nullptr);
}

}  // namespace platform::gtk
