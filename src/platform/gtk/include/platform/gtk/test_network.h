// Test-only network plumbing for the client executable the end-to-end tests start: a proxy that
// stands in for the hosted site, and a certificate trusted for its hosts. The shipped client
// never calls this. Set before `build_app`; the web context reads it when it is made.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform::gtk {

struct TestNetworkOverrides {
  std::string proxy_url;                   // "http://127.0.0.1:PORT"; loopback hosts bypass it
  std::filesystem::path certificate_file;  // PEM; empty for none
  std::vector<std::string> certificate_hosts;
};

void set_test_network_overrides(TestNetworkOverrides overrides);

}  // namespace platform::gtk
