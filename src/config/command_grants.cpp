// The command grants of the capability "default", resolved: every command it reaches is granted
// to local pages in window `main`, and to nothing else. Kept as constants so a test can resolve
// the capability from the manifests and hold the two against each other.
#include <vector>

#include "permission_tables.h"
#include "platform/fatal.h"
#include "platform/page_commands.h"

namespace ostrevan::config {
namespace {

// One service's entry: its name and the commands granted under it, later joined by command_key
// into the table's keys.
struct ServiceGrants {
  std::string_view service;
  std::vector<std::string_view> commands;
};

// Builds a fresh list on each call, one entry per service; the framework-version command is named
// by the library constant, so its key follows that constant's value. The window entry's 28
// commands equal the window default group in permission_manifests.cpp, and the fs entry equals the
// union of what create-app-specific-dirs and read-app-specific-dirs-recursive allow, so a change
// here needs its match there.
std::vector<ServiceGrants> granted_commands() {
  return {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", platform::FRAMEWORK_VERSION_COMMAND, "version"}},
      {"clipboard-manager", {"read_image", "read_text", "write_image", "write_text"}},
      {"deep-link", {"get_current"}},
      {"dialog", {"message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"fs",
       {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
        "read_text_file_lines_next", "scope-app-index", "scope-app-recursive"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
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
        "text"}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
        "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
        "register_action_types", "register_listener", "remove_active", "request_permission",
        "show"}},
      {"os", {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"shell", {"open"}},
      {"store",
       {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload",
        "reset", "save", "set", "values"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
        "set_title", "set_tooltip", "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
        "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
        "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
        "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
        "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
        "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
        "scale_factor",       "scene_identifier",   "theme",           "title"}},
  };
}

// Compiles the main window label as a wildcard pattern; a label that fails to compile goes to
// fatal_report with the compiler's message before the value is taken, and a good pattern is moved
// out of the result.
platform::WildcardPattern main_window_pattern() {
  auto pattern = platform::WildcardPattern::compile(MAIN_WINDOW_LABEL);
  if (!pattern) platform::fatal_report("invalid window pattern: " + pattern.error().message);
  return std::move(pattern.value());
}

}  // namespace

// Walks every service and command in list order: for "fs" and "read_file", the key
// command_key("fs", "read_file") gets a grant with a local execution context, a window pattern
// matching the main label, no webview pattern and no scope. Because push_back appends, each listed
// occurrence of a pair adds a grant of its own.
platform::CommandAccessTable build_command_grants() {
  platform::CommandAccessTable table;
  for (const ServiceGrants& service : granted_commands()) {
    for (std::string_view command : service.commands) {
      // Each grant compiles its own copy of the pattern.
      table[platform::command_key(service.service, command)].push_back(platform::CommandGrant{
          .execution_context = platform::LocalContext{},
          .window_patterns = {main_window_pattern()},
          .webview_patterns = {},
          .scope_id = std::nullopt,
      });
    }
  }
  return table;
}

}  // namespace ostrevan::config
