// The client as the setup hook leaves it on the in-memory backend, with both hot keys registered
// and the window `main` showing a page of the hosted application, so a test presses keys as the
// user would and reads what reached the window and its page.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "../app_page_call_text.h"
#include "ostrevan/config/main_window.h"
#include "ostrevan/settings.h"
#include "ostrevan/shell/run.h"
#include "ostrevan/shell/setup.h"
#include "ostrevan_test/memory_app.h"
#include "ostrevan_test/page_calls.h"
#include "platform/memory/memory_backend.h"
#include "platform/services.h"

namespace ostrevan::shortcuts::testing {

namespace memory = platform::memory;

inline const std::string trusted_page_url =
    "https://" + std::string(settings::www_app_host) + "/app";

class ShortcutFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::AppBuilder builder;
    builder.builder_add_plugin(platform::deep_link_plugin());
    ASSERT_TRUE(app_.start(std::move(builder), shell::create_generated_context()).ok());
    ::testing::internal::CaptureStderr();
    auto setup = shell::setup_app(app());
    const std::string stderr_text = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(setup.ok()) << setup.error().message;
    ASSERT_EQ(stderr_text, "");
    main_ = app().window_by_label(config::MAIN_WINDOW_LABEL);
    ASSERT_TRUE(main_);
    record().url = trusted_page_url;
    record().operations.clear();
  }
  const platform::ApplicationHandle& app() const { return app_.handle(); }
  memory::WindowRecord& record() const { return memory::window_record(*main_); }
  const platform::AppWindow& main_window() const { return *main_; }

  memory::MemoryBackend& backend() const { return app_.backend(); }
  void press(const platform::HotKeyBinding& key) const {
    backend().press_hot_key(key, platform::ShortcutState::pressed);
  }
  void release(const platform::HotKeyBinding& key) const {
    backend().press_hot_key(key, platform::ShortcutState::released);
  }

  // The requests the page was handed, in order, read back from the page-call scripts.
  std::vector<nlohmann::json> requests() const {
    return ostrevan_test::page_call_arguments(record().isolated_scripts,
                                              "__ostrevanDesktopShortcut");
  }

  std::vector<std::string> request_kinds() const {
    std::vector<std::string> kinds;
    for (const auto& request : requests()) kinds.push_back(request.at("kind").get<std::string>());
    return kinds;
  }

 private:
  ostrevan_test::MemoryApp app_;
  std::optional<platform::AppWindow> main_;
};

}  // namespace ostrevan::shortcuts::testing
