#include "ostrevan/shell/setup.h"

#include <memory>

#include "ostrevan/app_page/page_call.h"
#include "ostrevan/desktop_ai_shortcuts/shortcut_handler.h"
#include "ostrevan/shell/auth_callback.h"
#include "ostrevan/shell/menu.h"
#include "ostrevan/shell/navigation.h"
#include "ostrevan/shell/run.h"
#include "ostrevan/shell/startup_scripts.h"
#include "ostrevan/signed_downloads/download_hook.h"
#include "ostrevan/signed_downloads/staging_sweep.h"
#include "platform/fatal.h"
#include "platform/paths.h"
#include "platform/services.h"

namespace ostrevan::shell {
namespace {

using platform::ApplicationHandle;
using platform::Result;

// The global-shortcut service with its handler, which holds the only reference to the latches.
std::unique_ptr<platform::Plugin> make_global_shortcut_service() {
  auto shortcut_latches = std::make_shared<shortcuts::ShortcutLatches>();
  return platform::GlobalShortcutBuilder()
      .with_shortcuts({})
      .with_handler(shortcuts::shortcut_handler(std::move(shortcut_latches), voice_shortcut,
                                                quick_search_shortcut))
      .plugin_builder_build();
}

struct ShortcutRegistration {
  bool quick_search = false;
  bool voice = false;
};

ShortcutRegistration register_shortcuts(const ApplicationHandle& app) {
  ShortcutRegistration registered;
  registered.quick_search = platform::register_global_shortcut(app, quick_search_shortcut).ok();
  registered.voice = platform::register_global_shortcut(app, voice_shortcut).ok();
  // Both lines come after both attempts, so one failure never hides whether the other worked.
  if (!registered.quick_search) platform::print_stderr_line(QUICK_SEARCH_UNAVAILABLE);
  if (!registered.voice) platform::print_stderr_line(VOICE_UNAVAILABLE);
  return registered;
}

void subscribe_deep_links(const ApplicationHandle& app) {
  ApplicationHandle listener_app = app.clone_app_handle();
  if (platform::deep_link_state(app) == nullptr)
    platform::fatal_report("the deep-link service is not running");
  // The subscription lasts for the whole run; its id is not kept.
  (void)app.listen_event(std::string(platform::DEEP_LINK_EVENT),
                         [listener_app](const std::string& payload) {
                           handle_deep_link_event(listener_app, payload);
                         });
}

}  // namespace

Result<platform::AppWindow> build_main_window(const ApplicationHandle& app,
                                              bool quick_search_registered, bool voice_registered) {
  ApplicationHandle navigation_app = app.clone_app_handle();
  // A client that crashed, was killed or quit during a copy left its staged files, and maybe a
  // hidden copy in the user's folder, behind; nothing else ends them.
  if (auto cache = platform::app_cache_dir(app)) {
    signed_downloads::remove_copies_of_ended_processes(cache.value());
    signed_downloads::remove_staging_of_ended_processes(cache.value());
  }
  // Shared by the hooks of the main view, which all run on the main thread.
  auto opener = std::make_shared<SignInOpener>();
  // The pending slot starts empty and the in-progress flag false; the handler holds both.
  signed_downloads::DownloadHandlerState downloads;
  auto builder = platform::window_builder_defaults(std::string(config::MAIN_WINDOW_LABEL),
                                                   platform::WebviewUrl::app("index.html"));
  builder.title(std::string(MAIN_WINDOW_TITLE))
      .inner_size(MAIN_WINDOW_INNER_SIZE.width, MAIN_WINDOW_INNER_SIZE.height)
      .min_inner_size(MAIN_WINDOW_MIN_SIZE.width, MAIN_WINDOW_MIN_SIZE.height)
      .resizable(true)
      .center()
      .add_initialization_script(desktop_init_script())
      .add_initialization_script(shortcut_flags_script(quick_search_registered, voice_registered))
      // The page's end of the sign-in callbacks and the shortcut requests.
      .add_initialization_script(std::string(app_page::page_call_relay_script()))
      .on_navigation([navigation_app, opener](const platform::Url& url,
                                              const platform::NavigationCause& cause) {
        return decide_navigation(navigation_app, *opener, url, cause.user_gesture);
      })
      .on_download(signed_downloads::download_handler(std::move(downloads)))
      .on_frame_navigation(&allows_frame_navigation)
      .on_new_window([navigation_app, opener](const platform::Url& url) {
        handle_new_window_request(navigation_app, *opener, url);
      })
      .on_user_action([opener] { opener->activation.note_user_action(); })
      .on_print([opener] { return opener->activation.admit_print(); })
      .title_bar_style(platform::TitleBarStyle::visible);
  return platform::build_webview_window(app, std::move(builder));
}

Result<void> setup_app(const ApplicationHandle& app) {
  if (auto added = app.app_add_plugin(make_global_shortcut_service()); !added) return added;
  if (platform::global_shortcut_state(app) == nullptr)
    platform::fatal_report("the global-shortcut service is not running");
  const ShortcutRegistration registered = register_shortcuts(app);

  auto window = build_main_window(app, registered.quick_search, registered.voice);
  if (!window) return window.error();
  // The service restored the window while it was created; this second pass puts it back from the
  // same saved state and shows it unless it was saved hidden. A failure leaves it as built.
  (void)platform::restore_window_state(window.value(), WINDOW_STATE_FLAGS_ALL);

  subscribe_deep_links(app);
  return build_app_menu(app);
}

}  // namespace ostrevan::shell
