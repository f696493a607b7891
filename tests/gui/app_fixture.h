// An application on the real backend with a loopback server, for tests that open windows.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "gui_support.h"
#include "platform/app.h"
#include "platform/gtk/gtk_backend.h"
#include "platform/window.h"
#include "test_server.h"

namespace gui_test {

class AppFixture : public testing::Test {
 protected:
  void TearDown() override {
    if (app_) app_->handle().exit(0);
    app_.reset();
  }

  // Builds the application; the policy lets pages report to the test server.
  void start() {
    auto app = platform::build_app(
        std::move(builder_),
        pages_.context("default-src 'self'; connect-src 'self' " + server_.origin()),
        platform::gtk::make_backend());
    ASSERT_TRUE(app.ok()) << app.error().message;
    app_.emplace(std::move(app.value()));
  }

  const platform::ApplicationHandle& app() const { return app_->handle(); }

  platform::AppWindow open(platform::WindowBuilder builder) {
    auto window = platform::build_webview_window(app(), std::move(builder));
    EXPECT_TRUE(window.ok()) << (window.ok() ? "" : window.error().message);
    return std::move(window.value());
  }

  // Waits until the test server saw a request starting with `prefix`: often the first thing a
  // fresh web process does, which on a loaded machine with the software GL of the forced hardware
  // renderer once brought nothing within 15 s. The bound guards against a hang, nothing more.
  bool reached(const std::string& prefix) {
    return pump_until([&] { return server_.find(prefix).has_value(); }, std::chrono::seconds(40));
  }

  std::string report_url() const { return server_.url("/report"); }

  TestServer server_;
  EmbeddedPages pages_;
  platform::AppBuilder builder_;
  std::optional<platform::App> app_;
};

}  // namespace gui_test
