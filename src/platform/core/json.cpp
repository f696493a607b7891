/*
 * Encodes a string as a JSON string literal, quotes and escapes included.
 */
#include "platform/json.h"

#include <nlohmann/json.hpp>

namespace platform {

Result<std::string> write_json_string(std::string_view text) {
  try {
    // nlohmann's dump throws on text that is not valid UTF-8; that error becomes invalid_input.
    return nlohmann::json(std::string(text)).dump();
  } catch (const nlohmann::json::exception& error) {
    return make_error(ErrorKind::invalid_input, error.what());
  }
}

}  // namespace platform
