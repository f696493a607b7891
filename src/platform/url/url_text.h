// Byte-level text steps the URL parser and the form decoder share: the lossy UTF-8 decode, the
// lenient percent-decode and the percent-encode sets of the URL Standard.
#pragma once

#include <string>
#include <string_view>

#include "platform/ascii.h"

namespace platform::url_detail {

// Re-encodes `bytes` as UTF-8, replacing each maximal invalid subsequence by U+FFFD the way the
// Encoding Standard's UTF-8 decoder does. A leading byte order mark is kept.
std::string utf8_decode_lossy(std::string_view bytes);

// Decodes every "%" followed by two hex digits; any other "%" stays as it is.
std::string percent_decode(std::string_view text);

enum class EncodeSet {
  c0_control,
  fragment,
  query,
  special_query,
  path,
  userinfo,
};

// Appends `text` to `out`, percent-encoding (upper-case hex) each byte of the set.
void append_percent_encoded(std::string& out, std::string_view text, EncodeSet set);

constexpr bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace platform::url_detail
