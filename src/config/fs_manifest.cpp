// The file-system service's manifest: command permissions, scope permissions over the base
// directories, and one permission set per base directory and kind of access.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "permission_rule.h"
#include "permission_tables.h"

namespace ostrevan::config {
namespace {

using platform::AccessPermission;
using platform::PermissionGroup;

// The 25 base directory names; each yields three scope permissions and six permission groups, so
// the manifest gets 75 scope permissions and 150 directory groups.
constexpr std::array<std::string_view, 25> BASE_DIRECTORIES = {
    "app",     "appcache", "appconfig", "appdata", "applocaldata", "applog",   "audio",
    "cache",   "config",   "data",      "desktop", "document",     "download", "exe",
    "font",    "home",     "localdata", "log",     "picture",      "public",   "resource",
    "runtime", "temp",     "template",  "video"};

// The application's own directories, which `app` spans together.
constexpr std::array<std::string_view, 5> APP_VARIABLES = {"$APPCONFIG", "$APPDATA",
                                                           "$APPLOCALDATA", "$APPCACHE", "$APPLOG"};

// Maps a directory name to its path variables by upper-casing each character through c - 'a' +
// 'A', which holds for lowercase ASCII letters, the only characters the base names use:
// "applocaldata" becomes "$APPLOCALDATA". "app" alone maps to all five application variables
// instead of "$APP".
std::vector<std::string> base_variables(std::string_view dir) {
  if (dir == "app") return {APP_VARIABLES.begin(), APP_VARIABLES.end()};
  std::string variable = "$";
  for (char c : dir) variable.push_back(static_cast<char>(c - 'a' + 'A'));
  return {variable};
}

// The file-system commands; each has the rule's allow and deny permission.
constexpr std::array<std::string_view, 27> FS_COMMANDS = {
    "copy_file",
    "create",
    "exists",
    "fstat",
    "ftruncate",
    "lstat",
    "mkdir",
    "open",
    "read",
    "read_dir",
    "read_file",
    "read_text_file",
    "read_text_file_lines",
    "read_text_file_lines_next",
    "remove",
    "rename",
    "seek",
    "size",
    "start_accessing_security_scoped_resource",
    "stat",
    "stop_accessing_security_scoped_resource",
    "truncate",
    "unwatch",
    "watch",
    "write",
    "write_file",
    "write_text_file"};

// An extra permission: its identifier and the names it allows, where an empty list allows nothing.
struct NamedPermission {
  std::string_view identifier;
  std::vector<std::string_view> allowed;
};

// Two allow permissions of the rule allow more than their command: reading lines needs the call
// that fetches the next ones; writing a file opens and writes it. Their deny twins keep to the
// rule.
std::vector<std::string_view> allowed_by_rule(std::string_view command) {
  if (command == "read_text_file_lines") return {command, "read_text_file_lines_next"};
  if (command == "write_file") return {command, "open", "write"};
  return {command};
}

// The permissions beyond the rule, each under an identifier of its own.
const std::vector<NamedPermission>& named_permissions() {
  // Built once on first use and kept for the program's life, so every caller gets the same table;
  // three of its eleven entries allow nothing.
  static const std::vector<NamedPermission> table = {
      {"create-app-specific-dirs", {"mkdir", "scope-app-index"}},
      {"deny-webview-data-linux", {}},
      {"deny-webview-data-windows", {}},
      {"read-all",
       {"read_dir", "read_file", "read", "open", "read_text_file", "read_text_file_lines",
        "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists", "watch",
        "unwatch"}},
      {"read-app-specific-dirs-recursive",
       {"read_dir", "read_file", "read_text_file", "read_text_file_lines",
        "read_text_file_lines_next", "exists", "scope-app-recursive"}},
      {"read-dirs", {"read_dir", "stat", "lstat", "fstat", "exists"}},
      {"read-files",
       {"read_file", "read", "open", "read_text_file", "read_text_file_lines",
        "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists"}},
      {"read-meta", {"read_dir", "stat", "lstat", "fstat", "exists", "size"}},
      {"scope", {}},
      {"write-all",
       {"mkdir", "create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write",
        "write_file", "write_text_file"}},
      {"write-files",
       {"create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write", "write_file",
        "write_text_file"}},
  };
  return table;
}

// Holds only an identifier and allowed commands copied from the views; every other field of the
// permission is left default-constructed.
AccessPermission allowing(std::string identifier, const std::vector<std::string_view>& allowed) {
  AccessPermission permission;
  permission.identifier = std::move(identifier);
  permission.allowed_commands.assign(allowed.begin(), allowed.end());
  return permission;
}

// Adds the 27 allow permissions before the 27 deny permissions, then the 11 named ones, 65 in all;
// each goes through insert_new_permission. read_text_file_lines and write_file get the wider allow
// lists from allowed_by_rule.
void add_command_permissions(platform::PermissionMap& permissions) {
  for (std::string_view command : FS_COMMANDS) {
    insert_new_permission(permissions,
                          allowing(allow_identifier(command), allowed_by_rule(command)));
  }
  for (std::string_view command : FS_COMMANDS) {
    insert_new_permission(permissions, deny_permission(command));
  }
  for (const NamedPermission& named : named_permissions()) {
    insert_new_permission(permissions, allowing(std::string(named.identifier), named.allowed));
  }
}

// Wraps one path pattern in a map under the single key "path"; the map starts empty, so the key is
// new and the insert's result is not checked.
platform::ScopeItem path_entry(std::string pattern) {
  platform::ScopeMap map;
  (void)platform::scope_value_map_insert(map, "path", platform::ScopeItem{std::move(pattern)});
  return platform::ScopeItem{std::move(map)};
}

// A scope permission allows no command; its entries are `suffixes` after each variable in turn
// ("" for the variable alone).
AccessPermission scope_permission(std::string identifier, const std::vector<std::string>& variables,
                                  std::initializer_list<std::string_view> suffixes) {
  AccessPermission permission;
  permission.identifier = std::move(identifier);
  platform::ScopeList entries;
  for (const std::string& variable : variables) {
    for (std::string_view suffix : suffixes)
      entries.push_back(path_entry(variable + std::string(suffix)));
  }
  permission.scope_allow = std::move(entries);
  return permission;
}

void add_scope_permissions(platform::PermissionMap& permissions) {
  for (std::string_view dir : BASE_DIRECTORIES) {
    const std::string name = "scope-" + std::string(dir);
    const auto variables = base_variables(dir);
    insert_new_permission(permissions, scope_permission(name, variables, {"", "/*"}));
    insert_new_permission(permissions, scope_permission(name + "-index", variables, {""}));
    insert_new_permission(permissions,
                          scope_permission(name + "-recursive", variables, {"", "/**"}));
  }
}

// One kind of access: the suffix of the group's identifier, the command permission the group
// takes, and the suffix selecting which of the directory's three scope permissions it takes.
struct AccessKind {
  std::string_view suffix;
  std::string_view command_permission;
  std::string_view scope_suffix;
};

// Metadata takes the directory alone; reading and writing take its entries too.
constexpr std::array<AccessKind, 6> ACCESS_KINDS = {{
    {"-meta", "read-meta", "-index"},
    {"-meta-recursive", "read-meta", "-recursive"},
    {"-read", "read-all", ""},
    {"-read-recursive", "read-all", "-recursive"},
    {"-write", "write-all", ""},
    {"-write-recursive", "write-all", "-recursive"},
}};

// Each group pairs one command permission with one scope permission of the same directory:
// "allow-download-read-recursive" holds read-all and scope-download-recursive, and the empty scope
// suffix selects the plain scope, so "allow-download-write" holds write-all and scope-download.
// deny-default, added last with an empty second field, joins the two webview-data denials; no
// insert result is checked.
void add_permission_groups(platform::PermissionGroupMap& groups) {
  for (std::string_view dir : BASE_DIRECTORIES) {
    for (const AccessKind& kind : ACCESS_KINDS) {
      PermissionGroup group;
      group.identifier = "allow-" + std::string(dir) + std::string(kind.suffix);
      group.permission_ids = {std::string(kind.command_permission),
                              "scope-" + std::string(dir) + std::string(kind.scope_suffix)};
      (void)platform::permission_group_map_insert(groups, std::move(group));
    }
  }
  (void)platform::permission_group_map_insert(
      groups, PermissionGroup{
                  "deny-default", "", {"deny-webview-data-linux", "deny-webview-data-windows"}});
}

}  // namespace

// Command and scope permissions share one map, commands first; the groups go into their own map.
// The default group joins the two app-specific permissions with deny-default.
platform::PluginPermissionManifest build_fs_manifest() {
  platform::PluginPermissionManifest manifest;
  add_command_permissions(manifest.permissions);
  add_scope_permissions(manifest.permissions);
  add_permission_groups(manifest.permission_groups);
  manifest.default_group = default_group(
      {"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"});
  return manifest;
}

}  // namespace ostrevan::config
