/*
 * Turns test network overrides into a web-context set-up: the returned lambda keeps its own copy
 * of the overrides and, for each context it is given, sends traffic through the proxy and trusts
 * the certificate for the listed hosts.
 */
#include "platform/gtk/test_network.h"

#include <webkit2/webkit2.h>

#include <array>

#include "gobject.h"

namespace platform::gtk {
namespace {

Result<void> apply(const TestNetworkOverrides& overrides, WebKitWebContext* context) {
  // An empty proxy URL leaves the context's proxy settings as they are.
  if (!overrides.proxy_url.empty()) {
    // In custom mode even loopback addresses go to the proxy unless they are listed here.
    const std::array<const char*, 3> ignore = {"localhost", "127.0.0.1", nullptr};
    WebKitNetworkProxySettings* settings =
        webkit_network_proxy_settings_new(overrides.proxy_url.c_str(), ignore.data());
    webkit_website_data_manager_set_network_proxy_settings(
        webkit_web_context_get_website_data_manager(context), WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
        settings);
    webkit_network_proxy_settings_free(settings);
  }
  if (!overrides.certificate_file.empty()) {
    GError* raw = nullptr;
    auto certificate = GObjectPtr<GTlsCertificate>::adopt(
        g_tls_certificate_new_from_file(overrides.certificate_file.c_str(), &raw));
    GErrorPtr error(raw);
    // A certificate that cannot be read ends the set-up with the GLib error text, after any proxy
    // has already been applied.
    if (!certificate) {
      return make_error(ErrorKind::io,
                        "cannot read the test certificate: " + error_text(error.get()));
    }
    for (const std::string& host : overrides.certificate_hosts) {
      webkit_web_context_allow_tls_certificate_for_host(context, certificate.get(), host.c_str());
    }
  }
  return success();
}

}  // namespace

WebContextSetup test_network_setup(TestNetworkOverrides overrides) {
  return [overrides = std::move(overrides)](WebKitWebContext* context) {
    return apply(overrides, context);
  };
}

}  // namespace platform::gtk
