#include "client_app.h"

#include "gui_support.h"
#include "ostrevan/config/main_window.h"
#include "ostrevan/shell/run.h"
#include "ostrevan/shell/setup.h"
#include "platform/gtk/gtk_backend.h"
#include "platform/gtk/test_network.h"
#include "platform/services.h"

namespace gui_test {

void ClientAppTest::start_client(const std::string& proxy_url) {
  // Only the services the setup hook needs, in the order `run` adds them.
  platform::AppBuilder builder;
  builder
      .builder_add_plugin(platform::window_state_plugin(
          {ostrevan::shell::WINDOW_STATE_FILE, ostrevan::shell::WINDOW_STATE_FLAGS_ALL}))
      .builder_add_plugin(platform::deep_link_plugin());
  builder.setup(&ostrevan::shell::setup_app);
  auto app = platform::build_app(
      std::move(builder), ostrevan::shell::create_generated_context(),
      platform::gtk::make_backend(platform::gtk::test_network_setup({proxy_url, {}, {}})));
  ASSERT_TRUE(app.ok()) << app.error().message;
  app_.emplace(std::move(app.value()));
  app_->ready();
  const std::string label(ostrevan::config::MAIN_WINDOW_LABEL);
  ASSERT_TRUE(pump_until([&] { return app_->handle().window_by_label(label).has_value(); }));
  window_ = app_->handle().window_by_label(label);
}

void ClientAppTest::TearDown() {
  window_.reset();
  if (!app_) return;
  app_->handle().exit(0);
  // The hooks and the deep-link listener hold handles of the application; this breaks the cycle.
  app_->shutdown();
  app_.reset();
}

}  // namespace gui_test
