#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform {

// A JSON string literal of `text`: quotation mark and reverse solidus escaped, control characters
// as their short escapes or \u00xx, everything else unchanged. Invalid UTF-8 is an error.
Result<std::string> write_json_string(std::string_view text);

}  // namespace platform
