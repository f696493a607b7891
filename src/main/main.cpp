/*
 * Starts the shell with the GTK backend; control never returns here.
 */
#include "ostrevan/shell/run.h"
#include "platform/gtk/gtk_backend.h"

namespace {

[[noreturn]] void program_entry() {
  ostrevan::shell::run(platform::gtk::make_backend());
}

}  // namespace

int main() {
  program_entry();
}
