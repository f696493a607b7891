// The framework's services. `run` registers them in a fixed order; their names prefix their
// commands in the permission tables.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.h"
#include "platform/hotkey.h"

namespace platform {

// --- single instance ---------------------------------------------------------------------------

using SingleInstanceCallback =
    std::function<void(const ApplicationHandle&, std::vector<std::string> args, std::string cwd)>;
using LaunchArgumentTest = std::function<bool(std::string_view argument)>;
// A second copy forwards its arguments and working directory to the running one and ends with
// status 0 during its own set-up (a copy that cannot hand them over says so and fails); the first
// copy calls `callback` once per later copy, on an "async_worker" thread. Copies of one user find
// each other whatever their runtime folder. Where the arguments are too long to hand over whole,
// the first that `delivered_argument` accepts, the one `callback` acts on, is kept before others.
std::unique_ptr<Plugin> single_instance_plugin(SingleInstanceCallback callback,
                                               LaunchArgumentTest delivered_argument = {});

// --- window state ------------------------------------------------------------------------------

inline constexpr std::uint32_t WINDOW_STATE_SIZE = 1;
inline constexpr std::uint32_t WINDOW_STATE_POSITION = 2;
inline constexpr std::uint32_t WINDOW_STATE_MAXIMIZED = 4;
inline constexpr std::uint32_t WINDOW_STATE_VISIBLE = 8;
inline constexpr std::uint32_t WINDOW_STATE_DECORATIONS = 16;
inline constexpr std::uint32_t WINDOW_STATE_FULLSCREEN = 32;

struct WindowStateOptions {
  std::string filename;
  std::uint32_t state_flags = 0;
};
std::unique_ptr<Plugin> window_state_plugin(WindowStateOptions options);
// Puts the saved state of `window` back for the kinds in `flags`.
Result<void> restore_window_state(const AppWindow& window, std::uint32_t flags);

// --- global shortcuts --------------------------------------------------------------------------

using ShortcutHandler =
    std::function<void(const ApplicationHandle&, const HotKeyBinding&, ShortcutState)>;

class GlobalShortcutService;
class GlobalShortcutBuilder {
 public:
  GlobalShortcutBuilder& with_shortcuts(std::vector<HotKeyBinding> shortcuts);
  GlobalShortcutBuilder& with_handler(ShortcutHandler handler);
  std::unique_ptr<Plugin> plugin_builder_build();

 private:
  std::vector<HotKeyBinding> shortcuts_;
  ShortcutHandler handler_;
};
GlobalShortcutService* global_shortcut_state(const ApplicationHandle& app);
// Registers one hot key with the operating system and binds it to the service's handler.
Result<void> register_global_shortcut(const ApplicationHandle& app, const HotKeyBinding& binding);

// --- deep links --------------------------------------------------------------------------------

inline constexpr std::string_view DEEP_LINK_EVENT = "deep-link://new-url";

class DeepLinkService;
std::unique_ptr<Plugin> deep_link_plugin();
DeepLinkService* deep_link_state(const ApplicationHandle& app);
// The schemes the service was configured with (PluginSettings "deep-link").
std::vector<std::string> deep_link_schemes(const DeepLinkService& service);
// Where the operating system hands URLs to the service: emits DEEP_LINK_EVENT with a JSON array of
// the URL strings.
Result<void> deep_link_open_urls(const ApplicationHandle& app,
                                 const std::vector<std::string>& urls);

// --- registered-only services --------------------------------------------------------------------

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string windows_install_mode;
};
std::unique_ptr<Plugin> updater_plugin();
std::unique_ptr<Plugin> fs_plugin();
std::unique_ptr<Plugin> shell_plugin();
std::unique_ptr<Plugin> notification_plugin();
std::unique_ptr<Plugin> clipboard_plugin();
std::unique_ptr<Plugin> dialog_plugin();
std::unique_ptr<Plugin> os_plugin();

struct StoreOptions {
  int indent = 2;  // stores are written as pretty-printed JSON
};
std::unique_ptr<Plugin> store_plugin(StoreOptions options);

}  // namespace platform
