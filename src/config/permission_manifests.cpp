// The manifests that follow the permission rule throughout (and "dialog", which adds four
// permissions of its own). Commands are listed in the order of their identifiers; default groups
// keep the order the services give them, which is not sorted.
#include "permission_rule.h"
#include "permission_tables.h"
#include "platform/page_commands.h"

namespace ostrevan::config {
namespace {

using platform::PluginPermissionManifest;

// Creates the rule's permissions for each listed command through add_rule_permissions and moves
// the given group in as the default; the command list decides which permissions exist, the group
// decides which are granted by default.
PluginPermissionManifest rule_manifest(CommandList commands, platform::PermissionGroup group) {
  PluginPermissionManifest manifest;
  add_rule_permissions(manifest.permissions, commands);
  manifest.default_group = std::move(group);
  return manifest;
}

// Six clipboard commands get rule permissions, but the default group is empty, so none of them is
// part of the service's default.
PluginPermissionManifest clipboard_manifest() {
  return rule_manifest(
      {"clear", "read_image", "read_text", "write_html", "write_image", "write_text"},
      default_group({}));
}

// The core services' defaults, named in the order the framework resolves them.
PluginPermissionManifest core_manifest() {
  PluginPermissionManifest manifest;
  manifest.default_group =
      default_group({"core:path:default", "core:event:default", "core:window:default",
                     "core:webview:default", "core:app:default", "core:image:default",
                     "core:resources:default", "core:menu:default", "core:tray:default"});
  return manifest;
}

// Fifteen commands get permissions and the default allows eight, leaving out app_hide, app_show,
// default_window_icon, set_app_theme, set_dock_visibility and both data-store commands. The
// framework-version command comes from the library constant in both lists, as it does in
// build_command_grants.
PluginPermissionManifest app_manifest() {
  const std::string_view framework = platform::FRAMEWORK_VERSION_COMMAND;
  return rule_manifest(
      {"app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers",
       "identifier", "name", "register_listener", "remove_data_store", "remove_listener",
       "set_app_theme", "set_dock_visibility", "supports_multiple_windows", framework, "version"},
      default_group_of_allows({"version", "name", framework, "identifier", "bundle_type",
                               "register_listener", "remove_listener",
                               "supports_multiple_windows"}));
}

// All four event commands are in the default, in the service's own order.
PluginPermissionManifest event_manifest() {
  return rule_manifest({"emit", "emit_to", "listen", "unlisten"},
                       default_group_of_allows({"listen", "unlisten", "emit", "emit_to"}));
}

// All five image commands are in the default.
PluginPermissionManifest image_manifest() {
  return rule_manifest({"from_bytes", "from_path", "new", "rgba", "size"},
                       default_group_of_allows({"new", "from_bytes", "from_path", "rgba", "size"}));
}

// The default allows every one of the 22 menu commands, listed in the service's order rather than
// sorted.
PluginPermissionManifest menu_manifest() {
  return rule_manifest({"append",
                        "create_default",
                        "get",
                        "insert",
                        "is_checked",
                        "is_enabled",
                        "items",
                        "new",
                        "popup",
                        "prepend",
                        "remove",
                        "remove_at",
                        "set_accelerator",
                        "set_as_app_menu",
                        "set_as_help_menu_for_nsapp",
                        "set_as_window_menu",
                        "set_as_windows_menu_for_nsapp",
                        "set_checked",
                        "set_enabled",
                        "set_icon",
                        "set_text",
                        "text"},
                       default_group_of_allows({"new",
                                                "append",
                                                "prepend",
                                                "insert",
                                                "remove",
                                                "remove_at",
                                                "items",
                                                "get",
                                                "popup",
                                                "create_default",
                                                "set_as_app_menu",
                                                "set_as_window_menu",
                                                "text",
                                                "set_text",
                                                "is_enabled",
                                                "set_enabled",
                                                "set_accelerator",
                                                "set_as_windows_menu_for_nsapp",
                                                "set_as_help_menu_for_nsapp",
                                                "is_checked",
                                                "set_checked",
                                                "set_icon"}));
}

// All eight path commands are in the default.
PluginPermissionManifest path_manifest() {
  return rule_manifest({"basename", "dirname", "extname", "is_absolute", "join", "normalize",
                        "resolve", "resolve_directory"},
                       default_group_of_allows({"resolve_directory", "resolve", "normalize", "join",
                                                "dirname", "extname", "basename", "is_absolute"}));
}

// A single command, close, which the default allows.
PluginPermissionManifest resources_manifest() {
  return rule_manifest({"close"}, default_group_of_allows({"close"}));
}

// All twelve tray commands are in the default.
PluginPermissionManifest tray_manifest() {
  return rule_manifest(
      {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
       "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
       "set_title", "set_tooltip", "set_visible"},
      default_group_of_allows({"new", "get_by_id", "remove_by_id", "set_icon", "set_menu",
                               "set_tooltip", "set_title", "set_visible", "set_temp_dir_path",
                               "set_icon_as_template", "set_icon_with_as_template",
                               "set_show_menu_on_left_click"}));
}

// Eighteen commands get permissions; the default allows only the four that read webview lists,
// position and size or toggle the developer tools, leaving out creating, closing, reparenting,
// printing and every setter.
PluginPermissionManifest webview_manifest() {
  return rule_manifest(
      {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
       "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
       "set_webview_background_color", "set_webview_focus", "set_webview_position",
       "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide", "webview_position",
       "webview_show", "webview_size"},
      default_group_of_allows(
          {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}));
}

// Seventy-eight commands get permissions; the default allows 28 of them, none of whose names begin
// with set_, and those 28 are exactly the window commands listed in build_command_grants, so a
// change to either list needs the same change in the other.
PluginPermissionManifest window_manifest() {
  return rule_manifest({"activity_name",
                        "available_monitors",
                        "center",
                        "close",
                        "create",
                        "current_monitor",
                        "cursor_position",
                        "destroy",
                        "get_all_windows",
                        "hide",
                        "inner_position",
                        "inner_size",
                        "internal_toggle_maximize",
                        "is_always_on_top",
                        "is_closable",
                        "is_decorated",
                        "is_enabled",
                        "is_focused",
                        "is_fullscreen",
                        "is_maximizable",
                        "is_maximized",
                        "is_minimizable",
                        "is_minimized",
                        "is_resizable",
                        "is_visible",
                        "maximize",
                        "minimize",
                        "monitor_from_point",
                        "outer_position",
                        "outer_size",
                        "primary_monitor",
                        "request_user_attention",
                        "scale_factor",
                        "scene_identifier",
                        "set_always_on_bottom",
                        "set_always_on_top",
                        "set_background_color",
                        "set_badge_count",
                        "set_badge_label",
                        "set_closable",
                        "set_content_protected",
                        "set_cursor_grab",
                        "set_cursor_icon",
                        "set_cursor_position",
                        "set_cursor_visible",
                        "set_decorations",
                        "set_effects",
                        "set_enabled",
                        "set_focus",
                        "set_focusable",
                        "set_fullscreen",
                        "set_icon",
                        "set_ignore_cursor_events",
                        "set_max_size",
                        "set_maximizable",
                        "set_min_size",
                        "set_minimizable",
                        "set_overlay_icon",
                        "set_position",
                        "set_progress_bar",
                        "set_resizable",
                        "set_shadow",
                        "set_simple_fullscreen",
                        "set_size",
                        "set_size_constraints",
                        "set_skip_taskbar",
                        "set_theme",
                        "set_title",
                        "set_title_bar_style",
                        "set_visible_on_all_workspaces",
                        "show",
                        "start_dragging",
                        "start_resize_dragging",
                        "theme",
                        "title",
                        "toggle_maximize",
                        "unmaximize",
                        "unminimize"},
                       default_group_of_allows({"get_all_windows",    "scale_factor",
                                                "inner_position",     "outer_position",
                                                "inner_size",         "outer_size",
                                                "is_fullscreen",      "is_minimized",
                                                "is_maximized",       "is_focused",
                                                "is_decorated",       "is_resizable",
                                                "is_maximizable",     "is_minimizable",
                                                "is_closable",        "is_visible",
                                                "is_enabled",         "title",
                                                "current_monitor",    "primary_monitor",
                                                "monitor_from_point", "available_monitors",
                                                "cursor_position",    "theme",
                                                "is_always_on_top",   "activity_name",
                                                "scene_identifier",   "internal_toggle_maximize"}));
}

// Registration commands get permissions but stay out of the default, which allows only
// get_current.
PluginPermissionManifest deep_link_manifest() {
  return rule_manifest({"get_current", "is_registered", "register", "unregister"},
                       default_group_of_allows({"get_current"}));
}

// "ask" and "confirm" are message dialogs too: their permissions govern the command "message".
PluginPermissionManifest dialog_manifest() {
  // Each kind copies the allow and deny permissions of "message" and renames them, so allow-ask
  // and allow-confirm allow what allow-message allows; the insert results are not checked.
  PluginPermissionManifest manifest = rule_manifest(
      {"message", "open", "save"}, default_group_of_allows({"message", "save", "open"}));
  for (std::string_view kind : {"ask", "confirm"}) {
    auto allow = allow_permission("message");
    allow.identifier = "allow-" + std::string(kind);
    auto deny = deny_permission("message");
    deny.identifier = "deny-" + std::string(kind);
    (void)platform::permission_map_insert(manifest.permissions, std::move(allow));
    (void)platform::permission_map_insert(manifest.permissions, std::move(deny));
  }
  return manifest;
}

// Five commands get permissions and the default group is empty, so no shortcut command is granted
// by default.
PluginPermissionManifest global_shortcut_manifest() {
  return rule_manifest(
      {"is_registered", "register", "register_all", "unregister", "unregister_all"},
      default_group({}));
}

// All sixteen notification commands are in the default, listed in the service's order.
PluginPermissionManifest notification_manifest() {
  return rule_manifest(
      {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
       "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
       "register_action_types", "register_listener", "remove_active", "request_permission", "show"},
      default_group_of_allows({"is_permission_granted", "request_permission", "notify",
                               "register_action_types", "register_listener", "cancel",
                               "get_pending", "remove_active", "get_active", "check_permissions",
                               "show", "batch", "list_channels", "delete_channel", "create_channel",
                               "permission_state"}));
}

// The default allows seven of the eight commands, leaving out hostname.
PluginPermissionManifest os_manifest() {
  return rule_manifest(
      {"arch", "exe_extension", "family", "hostname", "locale", "os_type", "platform", "version"},
      default_group_of_allows(
          {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}));
}

// Of the five shell commands, the default allows only open; execute, kill, spawn and stdin_write
// stay out.
PluginPermissionManifest shell_manifest() {
  return rule_manifest({"execute", "kill", "open", "spawn", "stdin_write"},
                       default_group_of_allows({"open"}));
}

// All fourteen store commands are in the default.
PluginPermissionManifest store_manifest() {
  return rule_manifest(
      {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload",
       "reset", "save", "set", "values"},
      default_group_of_allows({"load", "get_store", "set", "get", "has", "delete", "clear", "reset",
                               "keys", "values", "entries", "length", "reload", "save"}));
}

// All four updater commands are in the default.
PluginPermissionManifest updater_manifest() {
  return rule_manifest(
      {"check", "download", "download_and_install", "install"},
      default_group_of_allows({"check", "download", "install", "download_and_install"}));
}

// All three window-state commands are in the default.
PluginPermissionManifest window_state_manifest() {
  return rule_manifest({"filename", "restore_state", "save_window_state"},
                       default_group_of_allows({"filename", "restore_state", "save_window_state"}));
}

}  // namespace

// Collects 21 manifests keyed by service name; core services go under "core:<service>", the keys
// the core manifest's default names refer to, and the fs manifest comes from build_fs_manifest.
platform::PermissionManifestTable build_permission_manifests() {
  platform::PermissionManifestTable table;
  // Captures the table by reference and moves key and manifest in; the insert's result is not
  // checked, so each key is written once in the calls below.
  auto add = [&table](std::string key, PluginPermissionManifest manifest) {
    (void)platform::manifest_map_insert(table, std::move(key), std::move(manifest));
  };
  add("clipboard-manager", clipboard_manifest());
  add("core", core_manifest());
  add("core:app", app_manifest());
  add("core:event", event_manifest());
  add("core:image", image_manifest());
  add("core:menu", menu_manifest());
  add("core:path", path_manifest());
  add("core:resources", resources_manifest());
  add("core:tray", tray_manifest());
  add("core:webview", webview_manifest());
  add("core:window", window_manifest());
  add("deep-link", deep_link_manifest());
  add("dialog", dialog_manifest());
  add("fs", build_fs_manifest());
  add("global-shortcut", global_shortcut_manifest());
  add("notification", notification_manifest());
  add("os", os_manifest());
  add("shell", shell_manifest());
  add("store", store_manifest());
  add("updater", updater_manifest());
  add("window-state", window_state_manifest());
  return table;
}

}  // namespace ostrevan::config
