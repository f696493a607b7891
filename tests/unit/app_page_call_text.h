// The text of a call into a page of the hosted application, written out as the page receives it:
// the document's own origin test, then the call, with the argument between HEAD and ");".
#pragma once

#include <string>
#include <string_view>

#include "ostrevan/settings.h"

namespace ostrevan::page_call_text {

inline std::string app_origin_check() {
  const auto origin = [](std::string_view host) {
    return "location.origin === \"https://" + std::string(host) + "\"";
  };
  return "(" + origin(settings::apex_app_host) + " || " + origin(settings::www_app_host) + " || " +
         origin(settings::dev_app_host) + ") && ";
}

// Everything before the argument of an app-page call of `function`.
inline std::string app_page_call_head(std::string_view function) {
  return app_origin_check() + "window." + std::string(function) + " && window." +
         std::string(function) + "(";
}

}  // namespace ostrevan::page_call_text
