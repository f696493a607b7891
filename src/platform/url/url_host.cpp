#include "url/url_host.h"

#include <idn2.h>

#include <array>
#include <boost/url/ipv6_address.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/ascii.h"
#include "url/url_text.h"

namespace platform::url_detail {
namespace {

Error host_error(std::string message) {
  return make_error(ErrorKind::invalid_input, std::move(message));
}

bool is_forbidden_host_byte(char c) {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_byte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return is_forbidden_host_byte(c) || b <= 0x1F || c == '%' || b == 0x7F;
}

// ---- IPv6 ----

// Boost.URL reads the literal (RFC 4291 text forms, the embedded IPv4 form included); the
// serialisation is the URL Standard's: the first longest run of two or more zero pieces
// compressed, lower-case hex, and no dotted IPv4 tail.
std::string serialize_ipv6(const boost::urls::ipv6_address::bytes_type& bytes) {
  std::array<std::uint16_t, 8> pieces{};
  for (std::size_t i = 0; i < 8; ++i) {
    pieces[i] = static_cast<std::uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
  }
  std::size_t best_start = 8;
  std::size_t best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = (j == i) ? i + 1 : j;
  }
  static constexpr std::string_view kHex = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += (i == 0) ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int digit = (pieces[i] >> shift) & 0xF;
      if (digit == 0 && leading && shift != 0) continue;
      leading = false;
      out.push_back(kHex[digit]);
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

Result<std::string> parse_ipv6_literal(std::string_view input) {
  if (input.size() < 2 || input.back() != ']') return host_error("unclosed IPv6 literal");
  const std::string_view inner = input.substr(1, input.size() - 2);
  auto parsed =
      boost::urls::parse_ipv6_address(boost::urls::string_view(inner.data(), inner.size()));
  if (!parsed) return host_error("invalid IPv6 address");
  return serialize_ipv6(parsed->to_bytes());
}

// ---- IPv4 ----

// One part of an IPv4 host: "0x" starts hex, a leading "0" octal, else decimal; "0x" alone and
// "0" are zero. Values past 2^32 are clamped so they still fail the range test.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    unsigned digit = 0;
    if (is_ascii_digit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (radix == 16 && ascii_lower(c) >= 'a' && ascii_lower(c) <= 'f') {
      digit = static_cast<unsigned>(ascii_lower(c) - 'a' + 10);
    } else {
      return std::nullopt;
    }
    if (digit >= radix) return std::nullopt;
    value = value * radix + digit;
    if (value > (std::uint64_t{1} << 32)) value = std::uint64_t{1} << 32;
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// A trailing dot is dropped when there is more than one part.
std::vector<std::string_view> ipv4_parts(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  return parts;
}

// A domain whose last label is a number must be an IPv4 address: "foo.09" is an error, not a name.
bool ends_in_number(std::string_view domain) {
  const auto parts = ipv4_parts(domain);
  const std::string_view last = parts.back();
  if (last.empty()) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_ascii_digit(c);
  return all_digits || parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view domain) {
  const auto parts = ipv4_parts(domain);
  if (parts.size() > 4) return host_error("IPv4 address with more than four parts");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return host_error("invalid IPv4 part");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return host_error("IPv4 part out of range");
  }
  const std::size_t rest_bits = 8 * (5 - numbers.size());
  if (numbers.back() >= (std::uint64_t{1} << rest_bits))
    return host_error("IPv4 address out of range");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out.push_back('.');
  }
  return out;
}

// ---- domains ----

struct Idn2Free {
  void operator()(uint8_t* p) const { idn2_free(p); }
};
using Idn2String = std::unique_ptr<uint8_t, Idn2Free>;

bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && label.substr(0, 4) == "xn--";
}

// IDNA for one label that needs it (non-ASCII, or an A-label to be checked): UTS #46
// non-transitional mapping and the IDNA2008 checks, as browsers apply them.
Result<std::string> label_to_ascii(const std::string& label) {
  uint8_t* raw = nullptr;
  const int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(label.c_str()), &raw,
                                IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  Idn2String out(raw);
  if (rc != IDN2_OK || !out) return host_error(std::string("IDNA: ") + idn2_strerror(rc));
  std::string ascii(reinterpret_cast<const char*>(out.get()));
  ascii_lower_in_place(ascii);
  return ascii;
}

// UTS #46 maps the ideographic and full-width full stops to ".", so they separate labels.
std::string map_full_stops(std::string_view domain) {
  static constexpr std::array<std::string_view, 3> kStops = {"\xE3\x80\x82", "\xEF\xBC\x8E",
                                                             "\xEF\xBD\xA1"};
  std::string out;
  out.reserve(domain.size());
  for (std::size_t i = 0; i < domain.size();) {
    bool mapped = false;
    for (auto stop : kStops) {
      if (domain.substr(i, stop.size()) == stop) {
        out.push_back('.');
        i += stop.size();
        mapped = true;
        break;
      }
    }
    if (!mapped) out.push_back(domain[i++]);
  }
  return out;
}

// Label by label, so that ASCII labels keep what UTS #46 allows them with the STD3 rules off
// ("a_b", "ab--c", "-x") even where IDNA2008 alone would refuse them; libidn2 sees only the
// labels that need it.
Result<std::string> domain_to_ascii(std::string_view domain) {
  const std::string mapped = map_full_stops(domain);
  std::string out;
  for (auto label_view : split_dots(mapped)) {
    std::string label(label_view);
    if (is_ascii(label)) ascii_lower_in_place(label);
    if (!is_ascii(label) || starts_with_ace_prefix(label)) {
      auto ascii = label_to_ascii(label);
      if (!ascii) return ascii.error();
      label = std::move(ascii.value());
    }
    out += label;
    out.push_back('.');
  }
  out.pop_back();
  return out;
}

Result<std::string> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host_byte(c)) return host_error("forbidden character in host");
  }
  std::string out;
  append_percent_encoded(out, input, EncodeSet::c0_control);
  return out;
}

}  // namespace

Result<std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') return parse_ipv6_literal(input);
  if (!special) return parse_opaque_host(input);
  const std::string domain = utf8_decode_lossy(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii.error();
  if (ascii->empty()) return host_error("empty host");
  for (char c : *ascii) {
    if (is_forbidden_domain_byte(c)) return host_error("forbidden character in host");
  }
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace platform::url_detail
