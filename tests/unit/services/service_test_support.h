// Helpers shared by the service tests: private temporary directories, environment overrides and
// an application on the memory backend that is torn down the way the real loop does it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.h"
#include "platform/memory/memory_backend.h"

namespace ostrevan_test {

class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "ostrevan-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets a variable for the life of the object and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    ::setenv(name_.c_str(), value.c_str(), 1);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

inline platform::GeneratedContext context_for(const std::string& identifier) {
  platform::GeneratedContext context;
  context.config.identifier = identifier;
  return context;
}

// One run of an application with the given services. Ending it runs the services' exit work and
// then drops what the loop would drop.
class TestRun {
 public:
  static platform::Result<std::unique_ptr<TestRun>> start(
      std::vector<std::unique_ptr<platform::Plugin>> plugins, const std::string& identifier) {
    platform::AppBuilder builder;
    for (auto& plugin : plugins) builder.builder_add_plugin(std::move(plugin));
    auto backend = platform::memory::make_memory_backend();
    auto app = platform::build_app(std::move(builder), context_for(identifier), backend);
    if (!app) return app.error();
    return std::unique_ptr<TestRun>(new TestRun(std::move(backend), std::move(app).value()));
  }
  TestRun(const TestRun&) = delete;
  TestRun& operator=(const TestRun&) = delete;
  ~TestRun() { end(); }

  const platform::ApplicationHandle& app() const { return app_.handle(); }

  void end() {
    if (ended_) return;
    ended_ = true;
    app_.handle().exit(0);
    platform::memory::run_until_idle(app_.handle());
    app_.shutdown();
  }

 private:
  TestRun(std::shared_ptr<platform::memory::MemoryBackend> backend, platform::App app)
      : backend_(std::move(backend)), app_(std::move(app)) {}
  std::shared_ptr<platform::memory::MemoryBackend> backend_;
  platform::App app_;
  bool ended_ = false;
};

}  // namespace ostrevan_test
