/*
 * Moves the task to the heap and hands it to a one-shot GLib idle source, which owns it.
 */
#include "gobject.h"

namespace platform::gtk {

guint post_idle(std::function<void()> task) {
  auto owned = std::make_unique<std::function<void()>>(std::move(task));
  return g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // One run only: GLib then destroys the source, and its destroy notify below frees the
        // task.
        return G_SOURCE_REMOVE;
      },
      owned.release(),
      [](gpointer data) {
        std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(data)).reset();
      });
}

}  // namespace platform::gtk
