/*
 * Builds the permission entries that service manifests are made of. Each command gets an "allow-"
 * and a "deny-" permission, and its identifier text is the command with underscores turned into
 * hyphens. add_rule_permissions inserts both kinds for a list of commands through
 * insert_new_permission, which asserts that no identifier repeats. default_group_of_allows
 * collects the allow identifiers of the same commands into the group named "default".
 */
#include "permission_rule.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace ostrevan::config {

std::string identifier_text(std::string_view command) {
  std::string text(command);
  // Only underscores change; case and every other character are kept, so "read_file" becomes
  // "read-file".
  std::replace(text.begin(), text.end(), '_', '-');
  return text;
}

std::string allow_identifier(std::string_view command) {
  return "allow-" + identifier_text(command);
}

platform::AccessPermission allow_permission(std::string_view command) {
  platform::AccessPermission permission;
  permission.identifier = allow_identifier(command);
  // The permission names only its own command; the original spelling with underscores is kept
  // here, not the identifier text.
  permission.allowed_commands = {std::string(command)};
  return permission;
}

platform::AccessPermission deny_permission(std::string_view command) {
  platform::AccessPermission permission;
  permission.identifier = "deny-" + identifier_text(command);
  permission.denied_commands = {std::string(command)};
  return permission;
}

platform::AccessPermission named_permission(std::string identifier, CommandList allowed) {
  platform::AccessPermission permission;
  permission.identifier = std::move(identifier);
  // The initializer list is copied element by element into owned strings, so the views need not
  // outlive the call.
  permission.allowed_commands.assign(allowed.begin(), allowed.end());
  return permission;
}

void insert_new_permission(platform::PermissionMap& permissions,
                           platform::AccessPermission permission) {
  // The map insert reports whether an entry with the same identifier was already there.
  const auto replaced = platform::permission_map_insert(permissions, std::move(permission));
  // The assert is compiled out under NDEBUG, and the cast below keeps that build free of an
  // unused-variable warning.
  assert(!replaced && "one permission per identifier");
  (void)replaced;
}

// All allow permissions go in before any deny, so {"read_file", "write"} inserts allow-read-file,
// allow-write, deny-read-file, deny-write; a command listed twice trips the assert.
void add_rule_permissions(platform::PermissionMap& permissions, CommandList commands) {
  for (std::string_view command : commands)
    insert_new_permission(permissions, allow_permission(command));
  for (std::string_view command : commands)
    insert_new_permission(permissions, deny_permission(command));
}

platform::PermissionGroup default_group(std::vector<std::string> members) {
  // The empty second field is the group's description.
  return platform::PermissionGroup{"default", "", std::move(members)};
}

platform::PermissionGroup default_group_of_allows(CommandList commands) {
  std::vector<std::string> members;
  // Exactly one member per command, so the vector is sized once.
  members.reserve(commands.size());
  for (std::string_view command : commands) members.push_back(allow_identifier(command));
  return default_group(std::move(members));
}

}  // namespace ostrevan::config
