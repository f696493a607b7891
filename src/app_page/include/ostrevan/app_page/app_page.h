// Pages of the hosted application: the only pages the client hands its own calls to.
#pragma once

#include <string_view>

#include "platform/url.h"

namespace ostrevan::app_page {

// One of the app's own hosts (apex, www or dev).
bool is_app_host(std::string_view host);
// An https address on one of the app's own hosts.
bool is_app_page(const platform::Url& url);

}  // namespace ostrevan::app_page
