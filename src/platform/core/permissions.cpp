/*
 * Inserts into the permission maps, each keyed by a string, and returns the value the key held
 * before, or nothing when the key was new; command_key builds the key form that the access lists
 * use.
 */
#include "platform/permissions.h"

#include <utility>

namespace platform {
namespace {

template <class Map, class Value>
std::optional<Value> insert_or_replace(Map& map, std::string key, Value value) {
  // When the key is new, try_emplace consumes value; when it exists, value is left untouched, so
  // it can still be swapped in and the old entry returned.
  auto [at, inserted] = map.try_emplace(std::move(key), std::move(value));
  if (inserted) return std::nullopt;
  return std::exchange(at->second, std::move(value));
}

}  // namespace

std::optional<ScopeItem> scope_value_map_insert(ScopeMap& map, std::string key, ScopeItem value) {
  return insert_or_replace(map, std::move(key), std::move(value));
}

std::optional<AccessPermission> permission_map_insert(PermissionMap& map,
                                                      AccessPermission permission) {
  // The identifier is copied out first because permission is moved into the same call.
  std::string key = permission.identifier;
  return insert_or_replace(map, std::move(key), std::move(permission));
}

std::optional<PermissionGroup> permission_group_map_insert(PermissionGroupMap& map,
                                                           PermissionGroup group) {
  std::string key = group.identifier;
  return insert_or_replace(map, std::move(key), std::move(group));
}

std::optional<PluginPermissionManifest> manifest_map_insert(PermissionManifestTable& table,
                                                            std::string key,
                                                            PluginPermissionManifest manifest) {
  return insert_or_replace(table, std::move(key), std::move(manifest));
}

std::string command_key(std::string_view service, std::string_view command) {
  // Service "fs" and command "read" give "plugin:fs|read", the form invoke_page_command splits at
  // the first bar.
  std::string key = "plugin:";
  key.append(service).append("|").append(command);
  return key;
}

}  // namespace platform
