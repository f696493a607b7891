/*
 * Assembles and runs the desktop application. make_app_builder registers the services plus the
 * setup and menu hooks. create_generated_context builds the embedded-asset context on a dedicated
 * thread, and run combines both into an app. When the run loop ends, staged signed-download files
 * left in the cache folder are reported and then removed.
 */
#include "ostrevan/shell/run.h"

#include <optional>

#include "ostrevan/config/generated_context.h"
#include "ostrevan/embedded_assets.h"
#include "ostrevan/shell/auth_callback.h"
#include "ostrevan/shell/menu.h"
#include "ostrevan/shell/setup.h"
#include "ostrevan/signed_downloads/save_road.h"
#include "ostrevan/signed_downloads/staging_sweep.h"
#include "platform/fatal.h"
#include "platform/paths.h"
#include "platform/services.h"
#include "platform/threads.h"

namespace ostrevan::shell {
namespace {

// Forwards a later launch's arguments and working directory to handle_second_instance;
// is_auth_callback is handed to the same service beside it.
void single_instance_callback(const platform::ApplicationHandle& app,
                              const std::vector<std::string>& args, const std::string& cwd) {
  handle_second_instance(app, args, cwd);
}

void menu_event_handler(const platform::ApplicationHandle& app, const platform::MenuEvent& event) {
  handle_menu_event(app, event);
}

}  // namespace

platform::AppBuilder make_app_builder() {
  platform::AppBuilder builder;
  builder
      .builder_add_plugin(
          platform::single_instance_plugin(&single_instance_callback, &is_auth_callback))
      .builder_add_plugin(
          platform::window_state_plugin({WINDOW_STATE_FILE, WINDOW_STATE_FLAGS_ALL}))
      .builder_add_plugin(platform::updater_plugin())
      .builder_add_plugin(platform::deep_link_plugin())
      .builder_add_plugin(platform::fs_plugin())
      .builder_add_plugin(platform::shell_plugin())
      .builder_add_plugin(platform::notification_plugin())
      .builder_add_plugin(platform::clipboard_plugin())
      .builder_add_plugin(platform::dialog_plugin())
      .builder_add_plugin(platform::os_plugin())
      .builder_add_plugin(platform::store_plugin(platform::StoreOptions{2}));
  // setup_app builds the main window, shortcuts, deep links and menu; menu events go to
  // handle_menu_event.
  builder.setup(&setup_app);
  builder.on_menu_event(&menu_event_handler);
  return builder;
}

platform::GeneratedContext create_generated_context() {
  std::optional<platform::GeneratedContext> context;
  // Built on its own thread so that the CONTEXT_THREAD_STACK stack size applies. The lambda writes
  // `context` by reference, and the join below comes before the read, so that write is complete
  // when it is used.
  auto thread = platform::spawn_thread_with_stack(
      "generated context creation", CONTEXT_THREAD_STACK, [&context] {
        context = config::build_generated_context(assets::EmbeddedAssetTable(),
                                                  assets::GlobalCspHashTable(),
                                                  assets::AssetCspHashTable());
      });
  if (!thread)
    platform::fatal_report("unable to create thread with 8MiB stack: " + thread.error().message);
  // A failure to spawn or to join is fatal, like a failure to build the app.
  if (auto joined = thread->join(); !joined)
    platform::fatal_report("generated context creation: " + joined.error().message);
  return std::move(*context);
}

void run(platform::BackendPtr backend) {
  platform::AppBuilder builder = make_app_builder();
  // The context is built after the builder and before build_app, which consumes both.
  platform::GeneratedContext context = create_generated_context();
  auto app = platform::build_app(std::move(builder), std::move(context), std::move(backend));
  if (!app) platform::fatal_report("error while running Ostrevan desktop: " + app.error().message);
  // What a download the engine was still writing, or an answer the save panel never gave, holds
  // is not ended by a quit: the process ends first. Its staged files go here, after the quit
  // has waited for a save under way.
  auto cache = platform::app_cache_dir(app.value().handle());
  // The cache path is taken before the app is moved into run_app. If no path was found, the exit
  // hook skips both cleanups; cut-off copies are reported before the staging folder is removed.
  platform::run_app(std::move(app.value()), [cache = std::move(cache)](int /*status*/) {
    if (!cache) return;
    signed_downloads::tell_copies_cut_off_by_quit(cache.value());
    signed_downloads::remove_own_staging(cache.value());
  });
}

}  // namespace ostrevan::shell
