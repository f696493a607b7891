// An application on the in-memory backend with the dialog service and the window `main` carrying
// the signed-download hook, its cache under a private XDG_CACHE_HOME. The test thread is the main
// thread; the subsystem's own threads run freely and post back to the queue the test pumps.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ostrevan/settings.h"
#include "ostrevan/shell/run.h"
#include "ostrevan/signed_downloads/download_hook.h"
#include "ostrevan/signed_downloads/staging.h"
#include "ostrevan_test/memory_app.h"
#include "platform/dialog.h"
#include "platform/memory/memory_backend.h"
#include "platform/services.h"
#include "test_files.h"

namespace ostrevan::signed_downloads::testing {

namespace memory = platform::memory;

inline constexpr std::string_view kPdfBytes = "%PDF-1.7\n1 0 obj << >> endobj\n%%EOF\n";
inline constexpr std::string_view kLeaseName = "Lease \u2014 Signed (2).pdf";
inline constexpr std::string_view kLeaseSuggested = "Lease \u2014 Signed.pdf";

// A blob URL of the hosted site, a new one each call, as URL.createObjectURL makes them.
inline platform::Url blob_url(std::string_view host = settings::www_app_host) {
  static std::atomic<int> next{0};
  auto url = platform::parse_url("blob:https://" + std::string(host) + "/5c1f0e2a-0000-4000-8000-" +
                                 std::to_string(100000000000 + next.fetch_add(1)));
  EXPECT_TRUE(url) << "a blob URL parses";
  return url.value();
}

class DownloadFixture : public ::testing::Test {
 public:
  void SetUp() override {
    platform::AppBuilder builder;
    builder.builder_add_plugin(platform::dialog_plugin());
    auto started = app_.start(std::move(builder), shell::create_generated_context());
    ASSERT_TRUE(started) << started.error().message;
    open_main_window(state_);
    backend().set_message_observer([this](const memory::MessageDialogRecord&) {
      std::lock_guard lock(mutex_);
      flag_when_shown_.push_back(state_.in_progress->load());
    });
    memory::set_post_observer(handle(), [this] {
      std::lock_guard lock(mutex_);
      flag_when_posted_.push_back(state_.in_progress->load());
    });
  }

  void TearDown() override {
    // Every road a test starts has ended by now; nothing of its threads touches the backend.
    app_.shutdown();
  }

  void open_main_window(const DownloadHandlerState& state) {
    auto window = platform::build_webview_window(
        handle(), platform::WindowBuilder("main", platform::WebviewUrl::app("index.html"))
                      .on_download(download_handler(state)));
    ASSERT_TRUE(window) << window.error().message;
    main_.emplace(std::move(window.value()));
  }

  // The application's end: what is still queued for its loop goes unrun.
  void shut_down() { app_.shutdown(); }
  const platform::ApplicationHandle& handle() const { return app_.handle(); }
  memory::MemoryBackend& backend() const { return app_.backend(); }
  std::vector<memory::MessageDialogRecord> messages() const { return backend().message_dialogs(); }
  std::vector<memory::SavePanelRecord> panels() const { return backend().save_panels(); }
  // The user dismisses the latest message; the same message may then be shown again.
  void dismiss_last_message() const {
    backend().close_message_dialog(backend().message_dialogs().size() - 1);
  }
  const platform::AppWindow& main_window() const { return *main_; }
  std::filesystem::path cache_dir() const { return handle().paths().cache_dir; }
  std::filesystem::path staging_root() const { return cache_dir() / STAGING_ROOT; }
  bool in_progress() const { return state_.in_progress->load(); }

  memory::RequestedDownload request(const platform::Url& url, std::string_view name = kLeaseName) {
    auto requested = memory::request_download(main_window(), url, std::string(name));
    if (requested.allowed) written_[url.as_str()] = requested.destination;
    return requested;
  }
  // The web view says where it wrote, as the real one does: where the request was sent.
  void finish(const platform::Url& url, bool success) const {
    const auto written = written_.find(url.as_str());
    memory::finish_download(
        main_window(), url,
        written == written_.end() ? std::nullopt : std::optional(written->second), success);
  }

  // A signed download accepted and written by the web view, with `bytes` at the staged path.
  memory::RequestedDownload downloaded(const platform::Url& url,
                                       std::string_view bytes = kPdfBytes) {
    auto requested = request(url);
    EXPECT_TRUE(requested.allowed);
    write_file(requested.destination, bytes);
    return requested;
  }

  // Pumps the main queue until `done` holds, for at most five seconds. The road's threads change
  // the flag without posting, so the queue is pumped in short slices rather than only on posts.
  bool pump_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!memory::run_until(handle(), done, std::chrono::milliseconds(2))) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
    }
    return true;
  }
  bool wait_for_messages(std::size_t count) {
    return pump_until([&] { return backend().message_dialogs().size() >= count; });
  }
  bool wait_for_panels(std::size_t count) {
    return pump_until([&] { return backend().save_panels().size() >= count; });
  }
  // The road has ended: the record is gone and the flag is down.
  bool wait_until_idle() {
    return pump_until([&] { return !in_progress(); });
  }

  std::vector<bool> flag_when_shown() {
    std::lock_guard lock(mutex_);
    return flag_when_shown_;
  }
  std::vector<bool> flag_when_posted() {
    std::lock_guard lock(mutex_);
    return flag_when_posted_;
  }

  std::vector<std::filesystem::path> staging_dirs() const {
    std::vector<std::filesystem::path> dirs;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(staging_root(), ignored)) {
      dirs.push_back(entry.path());
    }
    return dirs;
  }

  TempDir cache_home_;
  ostrevan_test::ScopedEnv cache_env_{"XDG_CACHE_HOME", cache_home_.path().string()};
  TempDir user_dir_;
  DownloadHandlerState state_{.watchdog_timeout = std::chrono::seconds(30)};

 private:
  ostrevan_test::MemoryApp app_;
  std::optional<platform::AppWindow> main_;
  std::mutex mutex_;
  std::vector<bool> flag_when_shown_;
  std::vector<bool> flag_when_posted_;
  // Where each accepted download was sent, by its URL's text.
  std::map<std::string, std::filesystem::path> written_;
};

}  // namespace ostrevan::signed_downloads::testing
