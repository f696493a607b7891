// The permission tables of the generated context: the services' manifests and the command grants
// of the main window's capability.
#pragma once

#include "ostrevan/config/main_window.h"
#include "platform/permissions.h"

namespace ostrevan::config {

// The window pattern of every command grant is MAIN_WINDOW_LABEL.

platform::PermissionManifestTable build_permission_manifests();
platform::PluginPermissionManifest build_fs_manifest();
platform::CommandAccessTable build_command_grants();

}  // namespace ostrevan::config
