// An application on a fresh in-memory backend, for the unit tier. The test thread is the main
// thread; the main queue runs only when a test pumps it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.h"
#include "platform/memory/memory_backend.h"

namespace ostrevan_test {

inline platform::GeneratedContext context_for(const std::string& identifier) {
  platform::GeneratedContext context;
  context.config.identifier = identifier;
  return context;
}

// The backend exists from the start, so a test can set its faults and desktop before `start`;
// the application is shut down when the object goes (or at `shutdown`), which breaks the cycles
// between windows, services and the handles they hold.
class MemoryApp {
 public:
  MemoryApp() = default;
  MemoryApp(const MemoryApp&) = delete;
  MemoryApp& operator=(const MemoryApp&) = delete;
  ~MemoryApp() { shutdown(); }

  platform::Result<void> start(platform::AppBuilder builder = {},
                               platform::GeneratedContext context = {}) {
    auto built = platform::build_app(std::move(builder), std::move(context), backend_);
    if (!built) return built.error();
    app_.emplace(std::move(built.value()));
    return platform::success();
  }
  bool started() const { return app_.has_value(); }

  const platform::ApplicationHandle& handle() const { return app_->handle(); }
  platform::memory::MemoryBackend& backend() const { return *backend_; }
  const std::shared_ptr<platform::memory::MemoryBackend>& backend_ptr() const { return backend_; }

  void shutdown() {
    if (app_) app_->shutdown();
  }
  // Ends the application as the real loop does: the services' exit work, what it posted, then
  // the shutdown.
  void exit_and_shutdown() {
    if (!app_) return;
    app_->handle().exit(0);
    platform::memory::run_until_idle(app_->handle());
    app_->shutdown();
  }

 private:
  std::shared_ptr<platform::memory::MemoryBackend> backend_ =
      platform::memory::make_memory_backend();
  std::optional<platform::App> app_;
};

// One run of an application with the given services, ended the way the real loop ends it.
class TestRun {
 public:
  static platform::Result<std::unique_ptr<TestRun>> start(
      std::vector<std::unique_ptr<platform::Plugin>> plugins, const std::string& identifier) {
    platform::AppBuilder builder;
    for (auto& plugin : plugins) builder.builder_add_plugin(std::move(plugin));
    auto run = std::unique_ptr<TestRun>(new TestRun());
    if (auto started = run->app_.start(std::move(builder), context_for(identifier)); !started) {
      return started.error();
    }
    return run;
  }
  TestRun(const TestRun&) = delete;
  TestRun& operator=(const TestRun&) = delete;
  ~TestRun() { end(); }

  const platform::ApplicationHandle& app() const { return app_.handle(); }

  void end() {
    if (ended_) return;
    ended_ = true;
    app_.exit_and_shutdown();
  }

 private:
  TestRun() = default;
  MemoryApp app_;
  bool ended_ = false;
};

}  // namespace ostrevan_test
