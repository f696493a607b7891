#include "print_dialog.h"

#include <gtk/gtkunixprint.h>

#include <utility>

namespace platform::gtk {
namespace {

// What the engine renders itself; the printer does the rest.
constexpr auto kManualCapabilities = static_cast<GtkPrintCapabilities>(
    GTK_PRINT_CAPABILITY_PAGE_SET | GTK_PRINT_CAPABILITY_COPIES | GTK_PRINT_CAPABILITY_COLLATE |
    GTK_PRINT_CAPABILITY_REVERSE | GTK_PRINT_CAPABILITY_SCALE | GTK_PRINT_CAPABILITY_NUMBER_UP |
    GTK_PRINT_CAPABILITY_NUMBER_UP_LAYOUT);

}  // namespace

PrintDialog::PrintDialog(WebKitWebView* view, PrintHook hook)
    : view_(view), on_print_(std::move(hook)) {
  connect_signal(view_, "print", on_print, this);
  connect_signal(view_, "load-changed", on_load_changed, this);
}

PrintDialog::~PrintDialog() {
  disconnect_all(view_, this);
  if (GtkWidget* dialog = dialog_.get()) {
    disconnect_all(dialog, this);
    gtk_widget_destroy(dialog);
  }
}

gboolean PrintDialog::on_print(WebKitWebView* /*view*/, WebKitPrintOperation* operation,
                               PrintDialog* self) {
  // Handled either way, so the engine never runs its modal dialog; the page's print() returns.
  // The hook comes last: a request the dialog refuses anyway leaves the user's action unspent.
  if (!self->admits(Clock::now()) || self->shown_window() == nullptr) return TRUE;
  if (self->on_print_ && !self->on_print_()) return TRUE;
  self->open_dialog(operation);
  return TRUE;
}

void PrintDialog::on_load_changed(WebKitWebView* /*view*/, WebKitLoadEvent event,
                                  PrintDialog* self) {
  // Printing is for the document that asked; a dialog left up over the next one would print
  // that one, or nothing the user saw asking.
  if (event != WEBKIT_LOAD_COMMITTED || !self->dialog_) return;
  self->closing_for_page_ = true;
  gtk_widget_destroy(self->dialog_.get());
}

bool PrintDialog::admits(Clock::time_point now) const {
  if (dialog_) return false;
  return !dismissed_at_ || now - *dismissed_at_ >= REFUSAL_AFTER_DISMISSAL;
}

// The view's window when it is on screen: neither hidden nor minimised.
GtkWindow* PrintDialog::shown_window() const {
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view_));
  if (!GTK_IS_WINDOW(toplevel) || !gtk_widget_get_visible(toplevel)) return nullptr;
  GdkWindow* gdk_window = gtk_widget_get_window(toplevel);
  if (gdk_window == nullptr || (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED)) {
    return nullptr;
  }
  return GTK_WINDOW(toplevel);
}

void PrintDialog::open_dialog(WebKitPrintOperation* operation) {
  GtkWindow* parent = shown_window();
  GtkWidget* dialog = gtk_print_unix_dialog_new(nullptr, parent);
  auto* unix_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
  gtk_print_unix_dialog_set_manual_capabilities(unix_dialog, kManualCapabilities);
  gtk_print_unix_dialog_set_embed_page_setup(unix_dialog, TRUE);
  if (settings_) gtk_print_unix_dialog_set_settings(unix_dialog, settings_.get());
  if (page_setup_) gtk_print_unix_dialog_set_page_setup(unix_dialog, page_setup_.get());
  // Not modal: the window's menu, its close button and the hot keys stay the user's.
  gtk_window_set_modal(GTK_WINDOW(dialog), FALSE);
  // The press that let the request through may have been a key the user typed into the page, and
  // the dialog comes with the printer chosen last: a stray Enter must not print.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  // GTK owns the toplevel; our reference keeps the object readable until we let go of it.
  dialog_ = GObjectPtr<GtkWidget>::ref(dialog);
  operation_ = GObjectPtr<WebKitPrintOperation>::ref(operation);
  connect_signal(dialog, "response", on_response, this);
  connect_signal(dialog, "destroy", on_dialog_destroyed, this);
  // The keyboard stays where the user has it: in another application, or in a dialog of ours over
  // the window such as the save panel, a dialog that took it would take their next keys.
  if (parent != nullptr && gtk_window_is_active(parent)) {
    gtk_window_present(GTK_WINDOW(dialog));
  } else {
    gtk_window_set_focus_on_map(GTK_WINDOW(dialog), FALSE);
    gtk_widget_show(dialog);
  }
}

void PrintDialog::on_response(GtkDialog* dialog, int response, PrintDialog* self) {
  if (response == GTK_RESPONSE_OK) self->print_with_choices(GTK_WIDGET(dialog));
  gtk_widget_destroy(GTK_WIDGET(dialog));  // dismissed through on_dialog_destroyed
}

void PrintDialog::on_dialog_destroyed(GtkWidget* dialog, PrintDialog* self) {
  disconnect_all(dialog, self);
  self->dismissed();
}

void PrintDialog::dismissed() {
  dialog_.reset();
  operation_.reset();
  if (!std::exchange(closing_for_page_, false)) dismissed_at_ = Clock::now();
}

void PrintDialog::print_with_choices(GtkWidget* widget) {
  auto* dialog = GTK_PRINT_UNIX_DIALOG(widget);
  settings_ = GObjectPtr<GtkPrintSettings>::adopt(gtk_print_unix_dialog_get_settings(dialog));
  if (GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(dialog)) {
    gtk_print_settings_set_printer(settings_.get(), gtk_printer_get_name(printer));
  }
  page_setup_ = GObjectPtr<GtkPageSetup>::ref(gtk_print_unix_dialog_get_page_setup(dialog));
  // The engine's own operation of the request, which prints the view's main frame: the document
  // that was there when the request came, since the dialog closes when another one commits. It
  // lives until the engine is done with it ("finished" follows "failed" too).
  WebKitPrintOperation* operation = operation_.release();
  if (operation == nullptr) return;
  webkit_print_operation_set_print_settings(operation, settings_.get());
  webkit_print_operation_set_page_setup(operation, page_setup_.get());
  g_signal_connect(operation, "finished", G_CALLBACK(g_object_unref), nullptr);
  webkit_print_operation_print(operation);
}

}  // namespace platform::gtk
