// The permission rule the services' manifests are made from: for each command an "allow-" and a
// "deny-" permission whose identifier is the command's name with "_" turned into "-".
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/permissions.h"

namespace ostrevan::config {

using CommandList = std::initializer_list<std::string_view>;

// The command's name with every "_" replaced by "-".
std::string identifier_text(std::string_view command);
std::string allow_identifier(std::string_view command);

platform::AccessPermission allow_permission(std::string_view command);
platform::AccessPermission deny_permission(std::string_view command);
// A permission that allows `allowed` and denies nothing, under an identifier of its own.
platform::AccessPermission named_permission(std::string identifier, CommandList allowed);

// Inserts a permission whose identifier is not in `permissions` yet; a second one under the same
// identifier is a fault of the manifest, not a replacement.
void insert_new_permission(platform::PermissionMap& permissions,
                           platform::AccessPermission permission);

// Both permissions of the rule for every command, inserted in identifier order.
void add_rule_permissions(platform::PermissionMap& permissions, CommandList commands);

// The default group, "default" with the empty description, holding `members` in their order.
platform::PermissionGroup default_group(std::vector<std::string> members);
// The default group whose members are the allow permissions of `commands`, in this order.
platform::PermissionGroup default_group_of_allows(CommandList commands);

}  // namespace ostrevan::config
