// The URL Standard's basic parser for absolute URLs (no base, no state override). Boost.URL
// supplies the percent-encoding and the IPv6 reader; libidn2 the IDNA step (url_host.cpp). Boost's
// own parser is not used for the structure because it follows RFC 3986, which refuses inputs that
// browsers accept and mend (spaces, backslashes, "http:host", stray "%").
#include "platform/url.h"

#include <limits>

#include "url/url_host.h"
#include "url/url_text.h"

namespace platform {

using url_detail::EncodeSet;

namespace {

Error url_error(std::string message) {
  return make_error(ErrorKind::invalid_input, std::move(message));
}

// What the parser fills in before the serialisation is written.
struct Components {
  std::string scheme;
  bool special = false;
  std::string username;
  std::string password;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  bool has_opaque_path = false;
  std::string opaque_path;
  std::vector<std::string> segments;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Leading and trailing C0 controls and spaces go, and so does every tab and line break, so a URL
// pasted with stray white space or wrapped over lines still reads as one address.
std::string preprocess(std::string_view text) {
  const std::string decoded = url_detail::utf8_decode_lossy(text);
  std::string_view view = decoded;
  while (!view.empty() && static_cast<unsigned char>(view.front()) <= 0x20) view.remove_prefix(1);
  while (!view.empty() && static_cast<unsigned char>(view.back()) <= 0x20) view.remove_suffix(1);
  std::string out;
  out.reserve(view.size());
  for (char c : view) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

bool is_scheme_char(char c) {
  return url_detail::is_ascii_alpha(c) || url_detail::is_ascii_digit(c) || c == '+' || c == '-' ||
         c == '.';
}

// Takes "scheme:" off the front of `rest`; without it the text is a relative reference, which
// needs a base this parser never has.
Result<std::string> take_scheme(std::string_view& rest) {
  if (rest.empty() || !url_detail::is_ascii_alpha(rest.front())) return url_error("no scheme");
  std::size_t n = 1;
  while (n < rest.size() && is_scheme_char(rest[n])) ++n;
  if (n == rest.size() || rest[n] != ':') return url_error("no scheme");
  std::string scheme(rest.substr(0, n));
  ascii_lower_in_place(scheme);
  rest.remove_prefix(n + 1);
  return scheme;
}

bool is_slash(char c, bool special) {
  return c == '/' || (special && c == '\\');
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && url_detail::is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool is_single_dot(std::string_view s) {
  return s == "." || equals_ignoring_case(s, "%2e");
}

bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

// ".." removes the last segment, except that a file URL keeps its drive letter ("C:").
void shorten_path(Components& c) {
  if (c.scheme == "file" && c.segments.size() == 1 && c.segments[0].size() == 2 &&
      url_detail::is_ascii_alpha(c.segments[0][0]) && c.segments[0][1] == ':') {
    return;
  }
  if (!c.segments.empty()) c.segments.pop_back();
}

void end_segment(Components& c, std::string& buffer, bool more) {
  if (is_double_dot(buffer)) {
    shorten_path(c);
    if (!more) c.segments.emplace_back();
  } else if (is_single_dot(buffer)) {
    if (!more) c.segments.emplace_back();
  } else {
    if (c.scheme == "file" && c.segments.empty() && is_windows_drive_letter(buffer))
      buffer[1] = ':';
    c.segments.push_back(std::move(buffer));
  }
  buffer.clear();
}

// The path state: segments split at "/" (and "\" in special schemes), dot segments resolved,
// everything else percent-encoded with the path set.
void parse_segments(std::string_view input, Components& c) {
  std::string buffer;
  for (;;) {
    std::size_t n = 0;
    while (n < input.size() && !is_slash(input[n], c.special)) ++n;
    url_detail::append_percent_encoded(buffer, input.substr(0, n), EncodeSet::path);
    const bool more = n < input.size();
    end_segment(c, buffer, more);
    if (!more) return;
    input.remove_prefix(n + 1);
  }
}

// The path start state: one leading slash belongs to the syntax; a special URL always has a path
// (at least "/"), another URL has none when nothing follows its host.
void parse_path_start(std::string_view input, Components& c) {
  if (!c.special && input.empty()) return;
  if (!input.empty() && is_slash(input.front(), c.special)) input.remove_prefix(1);
  parse_segments(input, c);
}

Result<std::optional<std::uint16_t>> parse_port(std::string_view text, std::string_view scheme) {
  if (text.empty()) return std::optional<std::uint16_t>{};
  std::uint32_t value = 0;
  for (char ch : text) {
    if (!url_detail::is_ascii_digit(ch)) return url_error("invalid port");
    value = value * 10 + static_cast<std::uint32_t>(ch - '0');
    if (value > std::numeric_limits<std::uint16_t>::max()) return url_error("port out of range");
  }
  const auto port = static_cast<std::uint16_t>(value);
  if (port == default_port(scheme)) return std::optional<std::uint16_t>{};
  return std::optional<std::uint16_t>{port};
}

// The first ":" outside an IPv6 literal's brackets starts the port.
std::size_t find_port_colon(std::string_view host_port) {
  bool in_brackets = false;
  for (std::size_t i = 0; i < host_port.size(); ++i) {
    const char ch = host_port[i];
    if (ch == ':' && !in_brackets) return i;
    if (ch == '[') in_brackets = true;
    if (ch == ']') in_brackets = false;
  }
  return std::string_view::npos;
}

Result<void> parse_authority(std::string_view authority, Components& c) {
  std::string_view host_port = authority;
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const std::size_t colon = userinfo.find(':');
    url_detail::append_percent_encoded(c.username, userinfo.substr(0, colon), EncodeSet::userinfo);
    if (colon != std::string_view::npos) {
      url_detail::append_percent_encoded(c.password, userinfo.substr(colon + 1),
                                         EncodeSet::userinfo);
    }
    host_port = authority.substr(at + 1);
    if (host_port.empty()) return url_error("credentials without a host");
  }
  const std::size_t colon = find_port_colon(host_port);
  const std::string_view host_text = host_port.substr(0, colon);
  if (host_text.empty() && (c.special || colon != std::string_view::npos)) {
    return url_error("missing host");
  }
  if (colon != std::string_view::npos) {
    auto port = parse_port(host_port.substr(colon + 1), c.scheme);
    if (!port) return port.error();
    c.port = *port;
  }
  if (host_text.empty()) {
    c.host = std::string();
    return success();
  }
  auto host = url_detail::parse_host(host_text, c.special);
  if (!host) return host.error();
  c.host = std::move(host.value());
  return success();
}

// The file states: "file:" takes an optional host after two slashes ("localhost" is the empty
// host), and a drive letter where the host would be belongs to the path ("file://C:/x").
Result<void> parse_file(std::string_view rest, Components& c) {
  c.host = std::string();
  if (rest.size() < 2 || !is_slash(rest[0], true) || !is_slash(rest[1], true)) {
    if (!rest.empty() && is_slash(rest[0], true)) rest.remove_prefix(1);
    parse_segments(rest, c);
    return success();
  }
  rest.remove_prefix(2);
  const std::string_view host_text = rest.substr(0, rest.find_first_of("/\\"));
  if (is_windows_drive_letter(host_text)) {
    parse_segments(rest, c);
    return success();
  }
  if (!host_text.empty()) {
    auto host = url_detail::parse_host(host_text, true);
    if (!host) return host.error();
    if (*host != "localhost") c.host = std::move(host.value());
  }
  parse_path_start(rest.substr(host_text.size()), c);
  return success();
}

// Everything between "scheme:" and the query: authority and path, or an opaque path.
Result<void> parse_hierarchy(std::string_view rest, Components& c) {
  if (c.scheme == "file") return parse_file(rest, c);
  if (c.special) {
    // Any run of slashes and backslashes leads to the authority: "http:\\host", "http:host".
    while (!rest.empty() && is_slash(rest.front(), true)) rest.remove_prefix(1);
  } else if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
  } else if (!rest.empty() && rest.front() == '/') {
    parse_path_start(rest, c);
    return success();
  } else {
    c.has_opaque_path = true;
    url_detail::append_percent_encoded(c.opaque_path, rest, EncodeSet::c0_control);
    return success();
  }
  std::size_t end = 0;
  while (end < rest.size() && !is_slash(rest[end], c.special)) ++end;
  auto authority = parse_authority(rest.substr(0, end), c);
  if (!authority) return authority.error();
  parse_path_start(rest.substr(end), c);
  return success();
}

Result<Components> parse_components(std::string_view text) {
  const std::string input = preprocess(text);
  std::string_view rest = input;
  Components c;
  auto scheme = take_scheme(rest);
  if (!scheme) return scheme.error();
  c.scheme = std::move(scheme.value());
  c.special = is_special_scheme(c.scheme);
  // "#" ends every earlier part and "?" every part before the query, so both split off first.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    c.fragment.emplace();
    url_detail::append_percent_encoded(*c.fragment, rest.substr(hash + 1), EncodeSet::fragment);
    rest = rest.substr(0, hash);
  }
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    c.query.emplace();
    url_detail::append_percent_encoded(*c.query, rest.substr(question + 1),
                                       c.special ? EncodeSet::special_query : EncodeSet::query);
    rest = rest.substr(0, question);
  }
  auto hierarchy = parse_hierarchy(rest, c);
  if (!hierarchy) return hierarchy.error();
  return c;
}

}  // namespace

class UrlWriter {
 public:
  static Result<Url> write(const Components& c) {
    Url url;
    std::string& out = url.href_;
    url.scheme_ = append(out, c.scheme);
    out.push_back(':');
    if (c.host) {
      out += "//";
      if (!c.username.empty() || !c.password.empty()) {
        out += c.username;
        if (!c.password.empty()) out += ":" + c.password;
        out.push_back('@');
      }
      url.host_ = append(out, *c.host);
      if (c.port) out += ":" + std::to_string(*c.port);
      url.port_ = c.port;
    } else if (!c.has_opaque_path && c.segments.size() > 1 && c.segments[0].empty()) {
      // Without the "/." a path starting "//" would read back as a host.
      out += "/.";
    }
    url.path_.begin = offset(out);
    if (c.has_opaque_path) {
      out += c.opaque_path;
    } else {
      for (const auto& segment : c.segments) out += "/" + segment;
    }
    url.path_.end = offset(out);
    if (c.query) url.query_ = append(out, *c.query, '?');
    if (c.fragment) url.fragment_ = append(out, *c.fragment, '#');
    if (out.size() > std::numeric_limits<std::uint32_t>::max()) return url_error("URL too long");
    return url;
  }

 private:
  static std::uint32_t offset(const std::string& out) {
    return static_cast<std::uint32_t>(out.size());
  }
  static Url::Range append(std::string& out, std::string_view part, char lead = '\0') {
    if (lead != '\0') out.push_back(lead);
    Url::Range range;
    range.begin = offset(out);
    out += part;
    range.end = offset(out);
    return range;
  }
};

namespace {

std::string_view slice(const std::string& text, std::uint32_t begin, std::uint32_t end) {
  return std::string_view(text).substr(begin, end - begin);
}

bool has_tuple_origin(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp";
}

}  // namespace

Result<Url> parse_url(std::string_view text) {
  auto components = parse_components(text);
  if (!components) return components.error();
  return UrlWriter::write(*components);
}

std::string_view url_scheme(const Url& url) {
  return slice(url.href_, url.scheme_.begin, url.scheme_.end);
}

std::optional<std::string_view> url_host_str(const Url& url) {
  if (!url.host_) return std::nullopt;
  return slice(url.href_, url.host_->begin, url.host_->end);
}

std::optional<std::uint16_t> url_port(const Url& url) {
  return url.port_;
}

std::string_view url_path(const Url& url) {
  return slice(url.href_, url.path_.begin, url.path_.end);
}

std::optional<std::string_view> url_query(const Url& url) {
  if (!url.query_) return std::nullopt;
  return slice(url.href_, url.query_->begin, url.query_->end);
}

std::optional<std::string_view> url_fragment(const Url& url) {
  if (!url.fragment_) return std::nullopt;
  return slice(url.href_, url.fragment_->begin, url.fragment_->end);
}

Origin url_origin(const Url& url) {
  const std::string_view scheme = url_scheme(url);
  if (scheme == "blob") {
    // A blob URL belongs to the page that made it, whose URL is its path; only web origins count.
    auto inner = parse_url(url_path(url));
    if (inner && (url_scheme(*inner) == "http" || url_scheme(*inner) == "https")) {
      return url_origin(*inner);
    }
    return Origin{};
  }
  if (!has_tuple_origin(scheme)) return Origin{};
  return Origin{false, std::string(scheme), std::string(url_host_str(url).value_or("")),
                url_port(url)};
}

std::string origin_ascii_serialization(const Origin& origin) {
  if (origin.opaque) return "null";
  std::string out = origin.scheme + "://" + origin.host;
  if (origin.port) out += ":" + std::to_string(*origin.port);
  return out;
}

std::string decode_form_component(std::string_view text) {
  std::string spaced(text);
  for (char& c : spaced) {
    if (c == '+') c = ' ';
  }
  return url_detail::utf8_decode_lossy(url_detail::percent_decode(spaced));
}

std::vector<std::pair<std::string, std::string>> parse_form_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = (amp == std::string_view::npos) ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    const std::string_view value =
        (eq == std::string_view::npos) ? std::string_view() : piece.substr(eq + 1);
    pairs.emplace_back(decode_form_component(piece.substr(0, eq)), decode_form_component(value));
  }
  return pairs;
}

}  // namespace platform
