/*
 * Creates the GTK backend as a shared pointer and checks, in debug builds, that main-thread
 * operations run on the thread recorded in main_thread_.
 */
#include "backend.h"

#include <cassert>

#include "platform/gtk/gtk_backend.h"
#include "webview.h"

namespace platform::gtk {

GtkBackend::GtkBackend(WebContextSetup setup)
    : main_thread_(std::this_thread::get_id()), web_context_setup_(std::move(setup)) {}
GtkBackend::~GtkBackend() = default;

BackendPtr make_backend(WebContextSetup setup) {
  return std::make_shared<GtkBackend>(std::move(setup));
}

void GtkBackend::assert_main_thread() const {
  assert(std::this_thread::get_id() == main_thread_ && "main-thread-only backend operation");
}

Result<std::unique_ptr<backend::EventLoop>> GtkBackend::make_event_loop(
    const GeneratedContext& context) {
  auto loop = gtk::make_event_loop(context);
  // Only a successful loop moves main_thread_, so later assertions compare against the loop's
  // thread rather than the constructing one.
  if (loop) main_thread_ = std::this_thread::get_id();
  return loop;
}

}  // namespace platform::gtk
