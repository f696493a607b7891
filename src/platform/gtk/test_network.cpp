#include "test_network.h"

#include <array>
#include <mutex>
#include <optional>

#include "gobject.h"
#include "platform/gtk/test_network.h"

namespace platform::gtk {
namespace {

// Test-only plumbing: the one place the backend keeps a process-wide setting, because the
// overrides must be given before the application (and its web context) exists.
struct OverrideSlot {
  std::mutex mutex;
  std::optional<TestNetworkOverrides> value;
};

OverrideSlot& slot() {
  static OverrideSlot instance;
  return instance;
}

}  // namespace

void set_test_network_overrides(TestNetworkOverrides overrides) {
  std::lock_guard lock(slot().mutex);
  slot().value = std::move(overrides);
}

Result<void> apply_test_network_overrides(WebKitWebContext* context) {
  std::optional<TestNetworkOverrides> overrides;
  {
    std::lock_guard lock(slot().mutex);
    overrides = slot().value;
  }
  if (!overrides) return success();
  if (!overrides->proxy_url.empty()) {
    // In custom mode even loopback addresses go to the proxy unless they are listed here.
    const std::array<const char*, 3> ignore = {"localhost", "127.0.0.1", nullptr};
    WebKitNetworkProxySettings* settings =
        webkit_network_proxy_settings_new(overrides->proxy_url.c_str(), ignore.data());
    webkit_website_data_manager_set_network_proxy_settings(
        webkit_web_context_get_website_data_manager(context), WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
        settings);
    webkit_network_proxy_settings_free(settings);
  }
  if (!overrides->certificate_file.empty()) {
    GError* raw = nullptr;
    auto certificate = GObjectPtr<GTlsCertificate>::adopt(
        g_tls_certificate_new_from_file(overrides->certificate_file.c_str(), &raw));
    GErrorPtr error(raw);
    if (!certificate) {
      return make_error(ErrorKind::io,
                        "cannot read the test certificate: " + error_text(error.get()));
    }
    for (const std::string& host : overrides->certificate_hosts) {
      webkit_web_context_allow_tls_certificate_for_host(context, certificate.get(), host.c_str());
    }
  }
  return success();
}

}  // namespace platform::gtk
