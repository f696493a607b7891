/*
 * Decides whether an address is the hosted application's page: scheme https and a host equal to
 * one of three configured hosts, where a missing host becomes empty and never matches.
 */
#include "ostrevan/app_page/app_page.h"

#include "ostrevan/settings.h"

namespace ostrevan::app_page {

bool is_app_host(std::string_view host) {
  return !host.empty() && (host == settings::apex_app_host || host == settings::www_app_host ||
                           host == settings::dev_app_host);
}

bool is_app_page(const platform::Url& url) {
  return platform::url_scheme(url) == "https" &&
         is_app_host(platform::url_host_str(url).value_or(""));
}

}  // namespace ostrevan::app_page
