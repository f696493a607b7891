// The permission tables of the generated context: the services' manifests and the command grants
// of the main window's capability.
#pragma once

#include "platform/permissions.h"

namespace ostrevan::config {

// The window pattern of every command grant.
inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";

platform::PermissionManifestTable build_permission_manifests();
platform::PluginPermissionManifest build_fs_manifest();
platform::CommandAccessTable build_command_grants();

}  // namespace ostrevan::config
