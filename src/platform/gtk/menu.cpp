/*
 * Turns the application's menu description into one shared GMenu model plus a flat list of
 * MenuAction records, then for each window wires those actions into a GSimpleActionGroup and a
 * GtkAccelGroup and packs a menu bar built from the model. render_menu runs MenuRenderer once per
 * menu, naming the actions "a0", "a1" and so on in order, so each window's action names match the
 * model's "menu.aN" targets. A click or a key press is posted to the next loop turn. It then runs
 * only while the WindowMenu, its window and the application handle still exist. Own items go to
 * the core as menu events; standard items become editing commands or window and application
 * operations.
 */
#include "menu.h"

#include <webkit2/webkit2.h>

#include <array>
#include <cstddef>
#include <set>
#include <string_view>
#include <utility>

#include "backend.h"
#include "compat.h"
#include "core/accelerator_keys.h"
#include "core/app_core.h"
#include "window.h"

namespace platform::gtk {
namespace {

// The action group's prefix: each window inserts its group under this name, and the model's
// detailed names "menu.aN" resolve through it, so both uses must agree.
constexpr const char* kGroupName = "menu";

// The accelerator grammar's named keys as GDK keys.
struct NamedKeyValue {
  std::string_view name;
  guint keyval;
};

// The order matters: the static_assert below compares this table with NAMED_KEYS index by index.
constexpr std::array NAMED_KEY_VALUES{
    NamedKeyValue{"Enter", GDK_KEY_Return},   NamedKeyValue{"Tab", GDK_KEY_Tab},
    NamedKeyValue{"Space", GDK_KEY_space},    NamedKeyValue{"Backspace", GDK_KEY_BackSpace},
    NamedKeyValue{"Delete", GDK_KEY_Delete},  NamedKeyValue{"Escape", GDK_KEY_Escape},
    NamedKeyValue{"Home", GDK_KEY_Home},      NamedKeyValue{"End", GDK_KEY_End},
    NamedKeyValue{"PageUp", GDK_KEY_Page_Up}, NamedKeyValue{"PageDown", GDK_KEY_Page_Down},
    NamedKeyValue{"Up", GDK_KEY_Up},          NamedKeyValue{"Down", GDK_KEY_Down},
    NamedKeyValue{"Left", GDK_KEY_Left},      NamedKeyValue{"Right", GDK_KEY_Right},
};

// Evaluated at compile time, so a named key added to the grammar without its GDK key here, or
// placed in a different order, fails the build.
constexpr bool maps_every_named_key() {
  if (NAMED_KEY_VALUES.size() != NAMED_KEYS.size()) return false;
  for (std::size_t index = 0; index < NAMED_KEYS.size(); ++index) {
    if (NAMED_KEY_VALUES[index].name != NAMED_KEYS[index]) return false;
  }
  return true;
}
static_assert(maps_every_named_key(), "every named key of the grammar has its GDK key, in order");

// Tries a single character first, then the grammar's named keys, then GDK's key names. For "S",
// the one UTF-8 character maps to its keyval and is lowered to GDK_KEY_s, so the Shift flag, not
// the letter's case, carries the shift. Text of more than one character, such as "Enter", skips
// the first branch.
Result<guint> key_value(const std::string& key) {
  if (!key.empty() && g_utf8_validate(key.c_str(), static_cast<gssize>(key.size()), nullptr) &&
      g_utf8_strlen(key.c_str(), -1) == 1) {
    const guint value = gdk_keyval_to_lower(gdk_unicode_to_keyval(g_utf8_get_char(key.c_str())));
    // A character with no keyval falls through to the name lookups instead of failing here.
    if (value != GDK_KEY_VoidSymbol) return value;
  }
  for (const NamedKeyValue& named : NAMED_KEY_VALUES) {
    if (named.name == key) return named.keyval;
  }
  const guint value = gdk_keyval_from_name(key.c_str());  // F1 … F24 and GDK's own names
  // Both VoidSymbol and 0 count as unknown; the error quotes the key text as given, and it fails
  // the whole render.
  if (value == GDK_KEY_VoidSymbol || value == 0) {
    return make_error(ErrorKind::invalid_input, "no key is called " + key);
  }
  return value;
}

// primary and ctrl both map to Control, so an accelerator with both still sets one bit; alt is
// GDK's Mod1.
GdkModifierType modifier_mask(const Accelerator& accelerator) {
  int mask = 0;
  if (accelerator.primary || accelerator.ctrl) mask |= GDK_CONTROL_MASK;
  if (accelerator.shift) mask |= GDK_SHIFT_MASK;
  if (accelerator.alt) mask |= GDK_MOD1_MASK;
  if (accelerator.super) mask |= GDK_SUPER_MASK;
  return static_cast<GdkModifierType>(mask);
}

// How a standard item looks on this desktop; a key of 0 means no accelerator is shown or bound.
struct StandardLook {
  std::string label;
  guint key = 0;
  GdkModifierType modifiers = GdkModifierType{};
  bool bound = false;  // false: the accelerator is only shown
};

// Only Quit, Close Window, full screen and Minimize are bound; the editing items only show their
// keys. About, Hide and Zoom get a label and no key. The three kinds with no counterpart return an
// empty look, but add_standard filters them out before asking.
StandardLook standard_look(StandardItem kind, const std::string& app_name) {
  const auto ctrl = GDK_CONTROL_MASK;
  const auto ctrl_shift = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  switch (kind) {
    case StandardItem::about:
      return {"About " + app_name};
    case StandardItem::hide:
      return {"Hide " + app_name};
    case StandardItem::quit:
      return {"Quit " + app_name, GDK_KEY_q, ctrl, true};
    case StandardItem::close_window:
      return {"Close Window", GDK_KEY_w, ctrl, true};
    case StandardItem::undo:
      return {"Undo", GDK_KEY_z, ctrl, false};
    case StandardItem::redo:
      return {"Redo", GDK_KEY_z, ctrl_shift, false};
    case StandardItem::cut:
      return {"Cut", GDK_KEY_x, ctrl, false};
    case StandardItem::copy:
      return {"Copy", GDK_KEY_c, ctrl, false};
    case StandardItem::paste:
      return {"Paste", GDK_KEY_v, ctrl, false};
    case StandardItem::select_all:
      return {"Select All", GDK_KEY_a, ctrl, false};
    case StandardItem::fullscreen:
      return {"Toggle Full Screen", GDK_KEY_F11, GdkModifierType{}, true};
    case StandardItem::minimize:
      return {"Minimize", GDK_KEY_m, ctrl, true};
    case StandardItem::maximize:
      return {"Zoom"};
    case StandardItem::services:
    case StandardItem::hide_others:
    case StandardItem::show_all:
      break;
  }
  return {};
}

// Services, Hide Others and Show All have no counterpart on this desktop; they are left out.
bool rendered_here(StandardItem kind) {
  return kind != StandardItem::services && kind != StandardItem::hide_others &&
         kind != StandardItem::show_all;
}

// Falls back in order: a non-empty configured product name, the package name, GLib's application
// name, and finally an empty string.
std::string product_name(const ApplicationHandle& app) {
  const GeneratedContext& context = app.context();
  if (context.config.product_name && !context.config.product_name->empty()) {
    return *context.config.product_name;
  }
  if (!context.package.name.empty()) return context.package.name;
  const char* name = g_get_application_name();
  return name ? name : "";
}

class MenuRenderer {
 public:
  MenuRenderer(InstalledMenu& out) : out_(out) {}

  // GMenu draws separators between sections, not as items, so a Separator closes the current
  // section instead of adding an entry. The first item that fails ends the whole render with its
  // error.
  Result<void> add_submenu(const Submenu& submenu) {
    auto body = GObjectPtr<GMenu>::adopt(g_menu_new());
    auto section = GObjectPtr<GMenu>::adopt(g_menu_new());
    for (const MenuEntry& entry : submenu.entries) {
      if (std::holds_alternative<Separator>(entry)) {
        close_section(body.get(), section);
        continue;
      }
      auto added =
          std::holds_alternative<MenuItem>(entry)
              ? add_item(section.get(), std::get<MenuItem>(entry), submenu.enabled)
              : add_standard(section.get(), std::get<StandardEntry>(entry), submenu.enabled);
      if (!added) return added;
    }
    close_section(body.get(), section);
    g_menu_append_submenu(out_.model.get(), compat::plain_menu_label(submenu.title).c_str(),
                          G_MENU_MODEL(body.get()));
    return success();
  }

 private:
  // An empty section is skipped, so leading, trailing or doubled separators add nothing. After
  // appending, a new GMenu takes the place of the one now part of body, so later items start a
  // fresh section.
  static void close_section(GMenu* body, GObjectPtr<GMenu>& section) {
    if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) == 0) return;
    g_menu_append_section(body, nullptr, G_MENU_MODEL(section.get()));
    section = GObjectPtr<GMenu>::adopt(g_menu_new());
  }

  // An item is enabled only if both it and its submenu are. An accelerator naming an unknown key
  // fails the render.
  Result<void> add_item(GMenu* section, const MenuItem& item, bool submenu_enabled) {
    MenuAction action;
    action.item_id = item.id;
    action.enabled = item.enabled && submenu_enabled;
    if (item.accelerator) {
      auto key = key_value(item.accelerator->key);
      if (!key) return key.error();
      action.key = key.value();
      action.modifiers = modifier_mask(*item.accelerator);
    }
    append(section, item.text, std::move(action), true);
    return success();
  }

  // A standard entry has no enabled flag of its own, so it takes its submenu's.
  Result<void> add_standard(GMenu* section, const StandardEntry& entry, bool submenu_enabled) {
    if (!rendered_here(entry.kind)) return success();
    StandardLook look = standard_look(entry.kind, out_.product_name);
    MenuAction action;
    action.standard = entry;
    action.enabled = submenu_enabled;
    action.key = look.key;
    action.modifiers = look.modifiers;
    append(section, look.label, std::move(action), look.bound);
    return success();
  }

  // The name is "a" plus the number of actions so far, so the first is "a0". The accel attribute
  // always shows the key in the bar; only the first binding use of a key and modifier pair keeps
  // action.key non-zero, and that is what WindowMenu binds.
  void append(GMenu* section, const std::string& text, MenuAction action, bool bind) {
    action.name = "a" + std::to_string(out_.actions.size());
    const std::string detailed = std::string(kGroupName) + "." + action.name;
    auto item = GObjectPtr<GMenuItem>::adopt(
        g_menu_item_new(compat::plain_menu_label(text).c_str(), detailed.c_str()));
    if (action.key != 0) {
      GCharPtr accel(gtk_accelerator_name(action.key, action.modifiers));
      g_menu_item_set_attribute(item.get(), "accel", "s", accel.get());
      // A key equivalent used twice (Close Window in two menus) is bound once.
      const bool fresh = bound_.emplace(action.key, action.modifiers).second;
      if (!bind || !fresh) action.key = 0;
    }
    g_menu_append_item(section, item.get());
    out_.actions.push_back(std::move(action));
  }

  InstalledMenu& out_;
  std::set<std::pair<guint, int>> bound_;
};

// Any response, including closing the dialog, destroys it.
void on_about_response(GtkDialog* dialog, int /*response*/, GtkDialog* /*self*/) {
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// The version is shown only when an application handle is given and its configuration has one. The
// dialog is transient for the window and destroyed with it, and it is shown without blocking.
void show_about(GtkWindow* parent, const InstalledMenu& menu, const AboutMetadata& about,
                const ApplicationHandle* app) {
  GtkWidget* dialog = gtk_about_dialog_new();
  const std::string name = about.name.value_or(menu.product_name);
  gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(dialog), name.c_str());
  if (app && app->context().config.version) {
    gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(dialog), app->context().config.version->c_str());
  }
  gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  connect_signal(dialog, "response", on_about_response, GTK_DIALOG(dialog));
  gtk_widget_show(dialog);
}

// Returns null for every non-editing kind, so run falls through to its switch.
const char* editing_command(StandardItem kind) {
  switch (kind) {
    case StandardItem::undo:
      return WEBKIT_EDITING_COMMAND_UNDO;
    case StandardItem::redo:
      return WEBKIT_EDITING_COMMAND_REDO;
    case StandardItem::cut:
      return WEBKIT_EDITING_COMMAND_CUT;
    case StandardItem::copy:
      return WEBKIT_EDITING_COMMAND_COPY;
    case StandardItem::paste:
      return WEBKIT_EDITING_COMMAND_PASTE;
    case StandardItem::select_all:
      return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    default:
      return nullptr;
  }
}

}  // namespace

// The result is shared by every window that installs it. It holds the application weakly, and the
// product name is captured at render time.
Result<std::shared_ptr<const InstalledMenu>> render_menu(const ApplicationHandle& app,
                                                         const Menu& menu) {
  auto installed = std::make_shared<InstalledMenu>();
  installed->app = app.downgrade();
  installed->product_name = product_name(app);
  installed->model = GObjectPtr<GMenu>::adopt(g_menu_new());
  MenuRenderer renderer(*installed);
  for (const Submenu& submenu : menu.submenus) {
    if (auto added = renderer.add_submenu(submenu); !added) return added.error();
  }
  return std::shared_ptr<const InstalledMenu>(std::move(installed));
}

// Each Binding lives on the heap, so the pointer given to the signal handlers stays fixed while
// bindings_ grows. binding->action points into menu_->actions, which menu_ keeps alive. Only
// actions with a non-zero key get an accelerator closure.
WindowMenu::WindowMenu(GtkWindowImpl& window, std::shared_ptr<const InstalledMenu> menu)
    : window_(window),
      menu_(std::move(menu)),
      group_(GObjectPtr<GSimpleActionGroup>::adopt(g_simple_action_group_new())),
      accels_(GObjectPtr<GtkAccelGroup>::adopt(gtk_accel_group_new())),
      token_(std::make_shared<WindowMenu*>(this)) {
  for (const MenuAction& action : menu_->actions) {
    auto binding = std::make_unique<Binding>();
    binding->owner = this;
    binding->action = &action;
    binding->simple =
        GObjectPtr<GSimpleAction>::adopt(g_simple_action_new(action.name.c_str(), nullptr));
    g_simple_action_set_enabled(binding->simple.get(), action.enabled);
    connect_signal(binding->simple.get(), "activate", on_activate, binding.get());
    g_action_map_add_action(G_ACTION_MAP(group_.get()), G_ACTION(binding->simple.get()));
    if (action.key != 0) {
      GClosure* closure = g_cclosure_new(G_CALLBACK(on_accel), binding.get(), nullptr);
      gtk_accel_group_connect(accels_.get(), action.key, action.modifiers, GTK_ACCEL_VISIBLE,
                              closure);
      closures_.push_back(closure);
    }
    bindings_.push_back(std::move(binding));
  }
  GtkWindow* gtk_window = window_.gtk_window();
  gtk_widget_insert_action_group(GTK_WIDGET(gtk_window), kGroupName, G_ACTION_GROUP(group_.get()));
  gtk_window_add_accel_group(gtk_window, accels_.get());
  bar_ = GObjectPtr<GtkWidget>::sink(gtk_menu_bar_new_from_model(G_MENU_MODEL(menu_->model.get())));
  gtk_box_pack_start(window_.box(), bar_.get(), FALSE, FALSE, 0);
  // Moving the bar to the front of the window's box places it above the web view.
  gtk_box_reorder_child(window_.box(), bar_.get(), 0);
  gtk_widget_show_all(bar_.get());
}

// Signals are disconnected first, so no activation reaches a Binding after bindings_ is freed.
// Then the accelerators, the action group and the bar are taken off the window.
WindowMenu::~WindowMenu() {
  for (const auto& binding : bindings_) disconnect_all(binding->simple.get(), binding.get());
  for (GClosure* closure : closures_) gtk_accel_group_disconnect(accels_.get(), closure);
  GtkWindow* gtk_window = window_.gtk_window();
  // A destroyed window has already let go of its accel groups.
  GSList* attached = gtk_accel_groups_from_object(G_OBJECT(gtk_window));
  if (g_slist_find(attached, accels_.get()))
    gtk_window_remove_accel_group(gtk_window, accels_.get());
  gtk_widget_insert_action_group(GTK_WIDGET(gtk_window), kGroupName, nullptr);
  gtk_widget_destroy(bar_.get());
}

void WindowMenu::on_activate(GSimpleAction* /*action*/, GVariant* /*parameter*/, Binding* binding) {
  binding->owner->activate_later(*binding->action);
}

gboolean WindowMenu::on_accel(GtkAccelGroup* /*group*/, GObject* /*acceleratable*/, guint /*key*/,
                              GdkModifierType /*modifiers*/, Binding* binding) {
  // Returning FALSE for a disabled action tells GTK the key was not handled, so it goes on to
  // other handlers.
  if (!g_action_get_enabled(G_ACTION(binding->simple.get()))) return FALSE;
  binding->owner->activate_later(*binding->action);
  return TRUE;
}

// Acting may close the window and with it this menu; the work runs on the next turn of the loop,
// outside the signal emission, and only while the menu is still there.
void WindowMenu::activate_later(const MenuAction& action) {
  // token_ dies with this WindowMenu, so lock fails once the menu is gone. The action pointer is
  // dereferenced only after that check, while menu_ still owns the action.
  post_idle([token = std::weak_ptr<WindowMenu*>(token_), action = &action] {
    if (auto alive = token.lock()) (*alive)->run(*action);
  });
}

void WindowMenu::run(const MenuAction& action) {
  // GTK may have destroyed the window after the action was posted; the core lets go of it on a
  // later turn, so this menu can still be here.
  if (window_.destroyed()) return;
  auto alive = menu_->app.lock();
  if (!alive) return;
  const ApplicationHandle& app = *alive;
  // An own item only reports its id to the core; the core decides what it does.
  if (action.item_id) {
    app.dispatch_menu_event(MenuEvent{*action.item_id});
    return;
  }
  const StandardItem kind = action.standard.kind;
  // Editing items act on the window's web view, where the page's focus and selection are.
  if (auto command = editing_command(kind)) {
    webkit_web_view_execute_editing_command(window_.web_view(), command);
    return;
  }
  switch (kind) {
    case StandardItem::about:
      show_about(window_.gtk_window(), *menu_, action.standard.about, &app);
      break;
    case StandardItem::quit:
      app.exit(0);
      break;
    case StandardItem::close_window:
      window_.request_close();
      break;
    case StandardItem::minimize:
      gtk_window_iconify(window_.gtk_window());
      break;
    case StandardItem::maximize:
      window_.toggle_maximized();
      break;
    case StandardItem::fullscreen:
      window_.toggle_fullscreen();
      break;
    case StandardItem::hide:
      backend::hide_application(app);
      break;
    // Kinds that render_menu never renders, and Hide Others and Show All, do nothing here.
    default:
      break;
  }
}

}  // namespace platform::gtk

namespace platform::gtk {

// Must run on the main thread. It renders through the free function and hands the result back as
// the generic RenderedMenu type.
Result<std::shared_ptr<const backend::RenderedMenu>> GtkBackend::render_menu(
    const ApplicationHandle& app, const Menu& menu) {
  assert_main_thread();
  auto rendered = gtk::render_menu(app, menu);
  if (!rendered) return rendered.error();
  return std::shared_ptr<const backend::RenderedMenu>(std::move(rendered.value()));
}

}  // namespace platform::gtk
