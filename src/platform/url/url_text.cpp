#include "url/url_text.h"

#include <boost/url/grammar/hexdig_chars.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <cstdint>

namespace platform::url_detail {
namespace {

namespace grammar = boost::urls::grammar;

void append_code_point(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The decoder's state between bytes: how many continuation bytes are still due and the range the
// next one must fall in (narrowed after E0, ED, F0 and F4 to refuse overlongs and surrogates).
struct Utf8State {
  std::uint32_t code_point = 0;
  int needed = 0;
  int seen = 0;
  std::uint8_t lower = 0x80;
  std::uint8_t upper = 0xBF;
};

void start_sequence(Utf8State& st, std::uint8_t b, std::string& out) {
  if (b < 0x80) {
    out.push_back(static_cast<char>(b));
  } else if (b >= 0xC2 && b <= 0xDF) {
    st.needed = 1;
    st.code_point = b & 0x1Fu;
  } else if (b >= 0xE0 && b <= 0xEF) {
    if (b == 0xE0) st.lower = 0xA0;
    if (b == 0xED) st.upper = 0x9F;
    st.needed = 2;
    st.code_point = b & 0x0Fu;
  } else if (b >= 0xF0 && b <= 0xF4) {
    if (b == 0xF0) st.lower = 0x90;
    if (b == 0xF4) st.upper = 0x8F;
    st.needed = 3;
    st.code_point = b & 0x07u;
  } else {
    out.append(kReplacement);
  }
}

// The percent-encode sets as the bytes that stay as they are; everything else is encoded.
constexpr bool in_c0_control_set(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 0x20 || b > 0x7E;
}
constexpr bool in_fragment_set(char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
constexpr bool in_query_set(char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
constexpr bool in_special_query_set(char c) {
  return in_query_set(c) || c == '\'';
}
constexpr bool in_path_set(char c) {
  return in_query_set(c) || c == '?' || c == '`' || c == '{' || c == '}';
}
constexpr bool in_userinfo_set(char c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
         (c >= '[' && c <= '^') || c == '|';
}

template <bool (*InSet)(char)>
struct Kept {
  constexpr bool operator()(char c) const noexcept { return !InSet(c); }
};

constexpr grammar::lut_chars kKeepC0{Kept<in_c0_control_set>{}};
constexpr grammar::lut_chars kKeepFragment{Kept<in_fragment_set>{}};
constexpr grammar::lut_chars kKeepQuery{Kept<in_query_set>{}};
constexpr grammar::lut_chars kKeepSpecialQuery{Kept<in_special_query_set>{}};
constexpr grammar::lut_chars kKeepPath{Kept<in_path_set>{}};
constexpr grammar::lut_chars kKeepUserinfo{Kept<in_userinfo_set>{}};

const grammar::lut_chars& kept_chars(EncodeSet set) {
  switch (set) {
    case EncodeSet::c0_control:
      return kKeepC0;
    case EncodeSet::fragment:
      return kKeepFragment;
    case EncodeSet::query:
      return kKeepQuery;
    case EncodeSet::special_query:
      return kKeepSpecialQuery;
    case EncodeSet::path:
      return kKeepPath;
    case EncodeSet::userinfo:
      return kKeepUserinfo;
  }
  return kKeepC0;
}

// Boost gives a hex digit's value as a signed char, -1 for anything else. It is a small number,
// not a character, so it widens as is: going through unsigned char, as the check suggests, would
// turn the -1 into 255 and let any byte pass for a digit.
int hex_digit_value(char c) {
  return grammar::hexdig_value(c);  // NOLINT(bugprone-signed-char-misuse)
}

}  // namespace

std::string utf8_decode_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  Utf8State st;
  for (const char byte : bytes) {
    const auto b = static_cast<std::uint8_t>(byte);
    if (st.needed == 0) {
      start_sequence(st, b, out);
      continue;
    }
    if (b < st.lower || b > st.upper) {
      // The broken sequence becomes one replacement and this byte starts afresh.
      st = Utf8State{};
      out.append(kReplacement);
      start_sequence(st, b, out);
      continue;
    }
    st.lower = 0x80;
    st.upper = 0xBF;
    st.code_point = (st.code_point << 6) | (b & 0x3Fu);
    if (++st.seen == st.needed) {
      append_code_point(out, st.code_point);
      st = Utf8State{};
    }
  }
  if (st.needed != 0) out.append(kReplacement);
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_digit_value(text[i + 1]);
      const int lo = hex_digit_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Our own loop rather than boost::urls::encode: that one requires "%" to be among the encoded
// bytes (it asserts so in debug builds), while the URL Standard's sets leave "%" as written.
void append_percent_encoded(std::string& out, std::string_view text, EncodeSet set) {
  static constexpr std::string_view hex = "0123456789ABCDEF";
  const grammar::lut_chars& kept = kept_chars(set);
  for (char c : text) {
    if (kept(c)) {
      out.push_back(c);
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(hex[byte >> 4]);
      out.push_back(hex[byte & 0x0F]);
    }
  }
}

}  // namespace platform::url_detail
