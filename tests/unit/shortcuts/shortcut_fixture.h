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
    auto built =
        platform::build_app(std::move(builder), shell::create_generated_context(), backend_);
    ASSERT_TRUE(built.ok());
    app_.emplace(std::move(built.value()));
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
  void TearDown() override { app_->shutdown(); }

  const platform::ApplicationHandle& app() const { return app_->handle(); }
  memory::WindowRecord& record() const { return memory::window_record(*main_); }
  const platform::AppWindow& main_window() const { return *main_; }

  memory::MemoryBackend& backend() const { return *backend_; }
  void press(const platform::HotKeyBinding& key) const {
    backend_->press_hot_key(key, platform::ShortcutState::pressed);
  }
  void release(const platform::HotKeyBinding& key) const {
    backend_->press_hot_key(key, platform::ShortcutState::released);
  }

  // The requests the page was handed, in order, read back from the page-call scripts.
  std::vector<nlohmann::json> requests() const {
    static const std::string head = page_call_text::app_page_call_head("__ostrevanDesktopShortcut");
    std::vector<nlohmann::json> found;
    for (const auto& script : record().scripts) {
      if (script.rfind(head, 0) != 0 || !script.ends_with(");")) continue;
      found.push_back(
          nlohmann::json::parse(script.substr(head.size(), script.size() - head.size() - 2)));
    }
    return found;
  }

  std::vector<std::string> request_kinds() const {
    std::vector<std::string> kinds;
    for (const auto& request : requests()) kinds.push_back(request.at("kind").get<std::string>());
    return kinds;
  }

 private:
  std::shared_ptr<memory::MemoryBackend> backend_ = memory::make_memory_backend();
  std::optional<platform::App> app_;
  std::optional<platform::AppWindow> main_;
};

}  // namespace ostrevan::shortcuts::testing
