#include "ostrevan/app_page/page_call.h"

namespace ostrevan::app_page {

std::string page_call_script(std::string_view function_name, std::string_view json_argument) {
  std::string script = "window.";
  script += function_name;
  script += " && window.";
  script += function_name;
  script += "(";
  script += json_argument;
  script += ");";
  return script;
}

}  // namespace ostrevan::app_page
