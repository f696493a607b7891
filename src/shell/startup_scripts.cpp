/*
 * Builds the two startup scripts as text: each first sets a window global, then appends a fixed
 * script body.
 */
#include "ostrevan/shell/startup_scripts.h"

#include "ostrevan/desktop_ai_shortcuts/ai_shortcut_helper_script.h"
#include "ostrevan/desktop_init_body.h"
#include "ostrevan/settings.h"
#include "platform/fatal.h"
#include "platform/json.h"

namespace ostrevan::shell {

std::string desktop_init_script() {
  // The login address goes in as an escaped string literal, so no address could end the literal.
  auto login_literal = platform::write_json_string(settings::login_page_url);
  // A failed JSON string write stops the program rather than running a page without the address.
  if (!login_literal) platform::fatal_report("login address is not valid UTF-8");
  std::string script = "window.__OSTREVAN_LOGIN_URL__=";
  script += login_literal.value();
  script += ";\n";
  script += scripts::desktop_init_body;
  return script;
}

std::string shortcut_flags_script(bool quick_search_registered, bool voice_registered) {
  std::string script = "window.__OSTREVAN_DESKTOP_GLOBAL_SHORTCUTS__ = {search:";
  // With search registered and voice not, the first line reads {search:true,voice:false};.
  script += quick_search_registered ? "true" : "false";
  script += ",voice:";
  script += voice_registered ? "true" : "false";
  script += "};\n";
  script += scripts::ai_shortcut_helper_script;
  return script;
}

}  // namespace ostrevan::shell
