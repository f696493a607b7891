// The application menu rendered as a GMenu model: one menu bar per window (built from the model,
// so it shows whatever the desktop's gtk-shell-shows-menubar says), an action group per window
// and a GtkAccelGroup for the key equivalents, which take precedence over a focused web view.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/backend.h"
#include "gobject.h"

namespace platform::gtk {

class GtkWindowImpl;

// One activatable entry of the rendered menu.
struct MenuAction {
  std::string name;                    // inside the "menu" action group
  std::optional<std::string> item_id;  // an own item; otherwise `standard`
  StandardEntry standard{};
  bool enabled = true;
  // The key equivalent bound in each window. Editing items only show theirs: the web view
  // already handles those keys, and a binding would take them from the page.
  guint key = 0;
  GdkModifierType modifiers = GdkModifierType{};
};

struct InstalledMenu final : backend::RenderedMenu {
  WeakAppHandle app;
  std::string product_name;
  GObjectPtr<GMenu> model;
  std::vector<MenuAction> actions;
};

Result<std::shared_ptr<const InstalledMenu>> render_menu(const ApplicationHandle& app,
                                                         const Menu& menu);

// The menu of one window: the bar packed above the web view, its actions and accelerators.
class WindowMenu {
 public:
  WindowMenu(GtkWindowImpl& window, std::shared_ptr<const InstalledMenu> menu);
  ~WindowMenu();
  WindowMenu(const WindowMenu&) = delete;
  WindowMenu& operator=(const WindowMenu&) = delete;

 private:
  struct Binding {
    WindowMenu* owner;
    const MenuAction* action;
    GObjectPtr<GSimpleAction> simple;
  };
  static void on_activate(GSimpleAction* action, GVariant* parameter, Binding* binding);
  static gboolean on_accel(GtkAccelGroup* group, GObject* acceleratable, guint key,
                           GdkModifierType modifiers, Binding* binding);
  void activate_later(const MenuAction& action);
  void run(const MenuAction& action);

  GtkWindowImpl& window_;
  std::shared_ptr<const InstalledMenu> menu_;
  GObjectPtr<GSimpleActionGroup> group_;
  GObjectPtr<GtkAccelGroup> accels_;
  GObjectPtr<GtkWidget> bar_;
  std::vector<std::unique_ptr<Binding>> bindings_;
  std::vector<GClosure*> closures_;  // owned by the accel group
  std::shared_ptr<WindowMenu*> token_;
};

}  // namespace platform::gtk
