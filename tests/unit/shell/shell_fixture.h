// An application on the in-memory backend with the deep-link service and the window `main`, for
// the shell's handler tests. The test thread is the main thread: the main queue runs only when a
// test pumps it, so what a handler posts can be seen before and after it runs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrevan/shell/run.h"
#include "ostrevan/shell/setup.h"
#include "ostrevan_test/memory_app.h"
#include "platform/app.h"
#include "platform/memory/memory_backend.h"
#include "platform/services.h"
#include "platform/window.h"

namespace ostrevan::shell::testing {

class ShellFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::AppBuilder builder;
    // Nothing here opens a socket: the single-instance service stays out.
    builder.builder_add_plugin(platform::deep_link_plugin());
    auto started = app_.start(std::move(builder), create_generated_context());
    ASSERT_TRUE(started) << started.error().message;
    auto window = platform::build_webview_window(
        handle(), platform::WindowBuilder(std::string(config::MAIN_WINDOW_LABEL),
                                          platform::WebviewUrl::app("index.html")));
    ASSERT_TRUE(window) << window.error().message;
    main_.emplace(std::move(window.value()));
  }

  const platform::ApplicationHandle& handle() const { return app_.handle(); }
  platform::memory::MemoryBackend& backend() const { return app_.backend(); }
  const platform::AppWindow& main_window() const { return *main_; }
  platform::memory::WindowRecord& main_record() const {
    return platform::memory::window_record(*main_);
  }
  const std::vector<std::string>& main_operations() const { return main_record().operations; }

  // Closes `main`; its record stays readable, with "close" as its last operation.
  void close_main_window() {
    ASSERT_TRUE(main_window().close_window());
    ASSERT_FALSE(handle().window_by_label(config::MAIN_WINDOW_LABEL).has_value());
  }

  // Waits until a task spawned on the async runtime now has posted back to the main queue and the
  // queue is empty, so work that the code under test spawned just before has had its turn.
  void settle() {
    auto arrived = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(handle().spawn_async_task([app = handle(), arrived] {
      (void)app.run_on_main_thread([arrived] { arrived->store(true); });
    }));
    ASSERT_TRUE(platform::memory::run_until(handle(), [&] { return arrived->load(); }));
    platform::memory::run_until_idle(handle());
  }

  std::size_t count_operations(std::string_view prefix) const {
    const auto& operations = main_operations();
    return static_cast<std::size_t>(
        std::count_if(operations.begin(), operations.end(),
                      [&](const std::string& op) { return op.starts_with(prefix); }));
  }

 private:
  ostrevan_test::MemoryApp app_;
  std::optional<platform::AppWindow> main_;
};

}  // namespace ostrevan::shell::testing
