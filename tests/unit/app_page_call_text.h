// The text of a call into a page of the hosted application, written out as the client's own script
// world receives it: the world's script applied to the app's origins, the function's name and the
// argument, which comes between HEAD and ");".
#pragma once

#include <string>
#include <string_view>

#include "ostrevan/app_page/page_call_world_script.h"
#include "ostrevan/settings.h"

namespace ostrevan::page_call_text {

inline std::string app_origins_literal() {
  const auto origin = [](std::string_view host) { return "\"https://" + std::string(host) + "\""; };
  return "[" + origin(settings::apex_app_host) + "," + origin(settings::www_app_host) + "," +
         origin(settings::dev_app_host) + "]";
}

// Everything before the argument of an app-page call of `function`.
inline std::string app_page_call_head(std::string_view function) {
  return std::string(scripts::page_call_world_script) + "(" + app_origins_literal() + ",\"" +
         std::string(function) + "\",";
}

}  // namespace ostrevan::page_call_text
