#include "print_dialog.h"

#include <gtk/gtkunixprint.h>

namespace platform::gtk {
namespace {

// What the engine renders itself; the printer does the rest.
constexpr auto kManualCapabilities = static_cast<GtkPrintCapabilities>(
    GTK_PRINT_CAPABILITY_PAGE_SET | GTK_PRINT_CAPABILITY_COPIES | GTK_PRINT_CAPABILITY_COLLATE |
    GTK_PRINT_CAPABILITY_REVERSE | GTK_PRINT_CAPABILITY_SCALE | GTK_PRINT_CAPABILITY_NUMBER_UP |
    GTK_PRINT_CAPABILITY_NUMBER_UP_LAYOUT);

}  // namespace

PrintDialog::PrintDialog(WebKitWebView* view) : view_(view) {
  connect_signal(view_, "print", on_print, this);
}

PrintDialog::~PrintDialog() {
  disconnect_all(view_, this);
  if (GtkWidget* dialog = dialog_.get()) {
    disconnect_all(dialog, this);
    gtk_widget_destroy(dialog);
  }
}

gboolean PrintDialog::on_print(WebKitWebView* /*view*/, WebKitPrintOperation* /*operation*/,
                               PrintDialog* self) {
  // Handled either way, so the engine never runs its modal dialog; the page's print() returns.
  if (self->admits(Clock::now())) self->open_dialog();
  return TRUE;
}

bool PrintDialog::admits(Clock::time_point now) const {
  if (dialog_) return false;
  return !dismissed_at_ || now - *dismissed_at_ >= REFUSAL_AFTER_DISMISSAL;
}

void PrintDialog::open_dialog() {
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view_));
  GtkWindow* parent = GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
  GtkWidget* dialog = gtk_print_unix_dialog_new(nullptr, parent);
  auto* unix_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
  gtk_print_unix_dialog_set_manual_capabilities(unix_dialog, kManualCapabilities);
  gtk_print_unix_dialog_set_embed_page_setup(unix_dialog, TRUE);
  if (settings_) gtk_print_unix_dialog_set_settings(unix_dialog, settings_.get());
  if (page_setup_) gtk_print_unix_dialog_set_page_setup(unix_dialog, page_setup_.get());
  // Not modal: the window's menu, its close button and the hot keys stay the user's.
  gtk_window_set_modal(GTK_WINDOW(dialog), FALSE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  // GTK owns the toplevel; our reference keeps the object readable until we let go of it.
  dialog_ = GObjectPtr<GtkWidget>::ref(dialog);
  connect_signal(dialog, "response", on_response, this);
  connect_signal(dialog, "destroy", on_dialog_destroyed, this);
  gtk_window_present(GTK_WINDOW(dialog));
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
  dismissed_at_ = Clock::now();
}

void PrintDialog::print_with_choices(GtkWidget* widget) {
  auto* dialog = GTK_PRINT_UNIX_DIALOG(widget);
  settings_ = GObjectPtr<GtkPrintSettings>::adopt(gtk_print_unix_dialog_get_settings(dialog));
  if (GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(dialog)) {
    gtk_print_settings_set_printer(settings_.get(), gtk_printer_get_name(printer));
  }
  page_setup_ = GObjectPtr<GtkPageSetup>::ref(gtk_print_unix_dialog_get_page_setup(dialog));
  // The engine cannot tell which frame asked, so what prints is the page the window shows.
  WebKitPrintOperation* operation = webkit_print_operation_new(view_);
  webkit_print_operation_set_print_settings(operation, settings_.get());
  webkit_print_operation_set_page_setup(operation, page_setup_.get());
  // The operation lives until the engine is done with it ("finished" follows "failed" too).
  g_signal_connect(operation, "finished", G_CALLBACK(g_object_unref), nullptr);
  webkit_print_operation_print(operation);
}

}  // namespace platform::gtk
