// Network plumbing for the client executable the end-to-end tests start, and for the GUI tests: a
// proxy that stands in for the hosted site, and a certificate trusted for its hosts. A library of
// its own that the shipped client does not link, so it holds no path that trusts an extra
// certificate.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/gtk/gtk_backend.h"

namespace platform::gtk {

struct TestNetworkOverrides {
  std::string proxy_url;                   // "http://127.0.0.1:PORT"; loopback hosts bypass it
  std::filesystem::path certificate_file;  // PEM; empty for none
  std::vector<std::string> certificate_hosts;
};

// The web-context set-up that applies `overrides`, for `make_backend`.
WebContextSetup test_network_setup(TestNetworkOverrides overrides);

}  // namespace platform::gtk
