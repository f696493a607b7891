// The client's application on the real backend, built the way `run` builds it, for tests that
// watch its main window from outside.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/app.h"
#include "platform/window.h"

namespace gui_test {

class ClientAppTest : public testing::Test {
 protected:
  // Builds and readies the client, every request of its engine going to the proxy at `proxy_url`,
  // and waits for its main window. A failure is fatal to the caller
  // (ASSERT_NO_FATAL_FAILURE).
  void start_client(const std::string& proxy_url);

  void TearDown() override;

  std::optional<platform::App> app_;
  std::optional<platform::AppWindow> window_;
};

}  // namespace gui_test
