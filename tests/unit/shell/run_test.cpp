// Start-up: the services in order and the fatal reports.
#include "ostrevan/shell/run.h"

#include <gtest/gtest.h>

#include "ostrevan/config/generated_context.h"
#include "ostrevan/embedded_assets.h"
#include "ostrevan/settings.h"
#include "ostrevan/shell/setup.h"
#include "platform/memory/memory_backend.h"
#include "platform/services.h"

namespace ostrevan::shell {
namespace {

namespace memory = platform::memory;

class RunTest : public ::testing::Test {
 protected:
  // The threadsafe death-test style runs each death statement by starting the test binary again in
  // a child process instead of forking this one, so threads the backend may have started are not
  // copied mid-state.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

  // Each test gets a fresh in-memory backend. The death tests set its fault switches inside the
  // death statement, so only the dying child sees them.
  std::shared_ptr<memory::MemoryBackend> backend_ = memory::make_memory_backend();
};

TEST_F(RunTest, RegistersTheServicesInOrder) {
  // The whole list is compared at once, so a service moved to another place fails the test just as
  // a missing or extra one does.
  EXPECT_EQ(make_app_builder().plugin_names(),
            (std::vector<std::string>{"single-instance", "window-state", "updater", "deep-link",
                                      "fs", "shell", "notification", "clipboard-manager", "dialog",
                                      "os", "store"}));
}

TEST_F(RunTest, BuildsTheConfigurationOnItsOwnThread) {
  const platform::GeneratedContext context = create_generated_context();
  EXPECT_EQ(context.config.identifier, settings::bundle_identifier);
  EXPECT_TRUE(context.assets.get_embedded_asset("/index.html").has_value());
}

TEST_F(RunTest, ARefusedConfigurationThreadIsFatal) {
  // The pattern is anchored with ^, so the report must be the first text written to standard
  // error, not just appear somewhere in it.
  EXPECT_DEATH(
      {
        backend_->faults().refused_thread_names = {"generated context creation"};
        (void)create_generated_context();
      },
      "^unable to create thread with 8MiB stack: Resource temporarily unavailable");
}

TEST_F(RunTest, AFailedBuildIsFatal) {
  EXPECT_DEATH(
      {
        backend_->faults().refuse_event_loop = true;
        run(backend_);
      },
      "^error while running Ostrevan desktop: no event loop");
}

TEST_F(RunTest, AFailedSetupHookIsFatal) {
  // Builds the application with only the deep-link service and setup_app as its hook. The fatal
  // report is expected once ready() and pumping the main queue until idle have run that hook with
  // window creation refused.
  EXPECT_DEATH(
      {
        backend_->faults().refuse_window_creation = true;
        platform::AppBuilder builder;
        builder.builder_add_plugin(platform::deep_link_plugin()).setup(&setup_app);
        auto app = platform::build_app(std::move(builder), create_generated_context(), backend_);
        app->ready();
        memory::run_until_idle(app->handle());
      },
      "^Failed to setup app: error encountered during setup hook: window creation refused");
}

}  // namespace
}  // namespace ostrevan::shell
