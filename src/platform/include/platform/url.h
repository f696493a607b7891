// URLs as the URL Standard parses and serialises them: scheme and host lower-cased, hosts in
// ASCII form, default ports dropped, percent-encoded paths. Built on Boost.URL and libidn2.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace platform {

// A parsed absolute URL. It holds its serialisation and the ranges of its components, so the
// accessors hand out views into one string.
class Url {
 public:
  // The serialisation, scheme to fragment.
  const std::string& as_str() const { return href_; }
  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend Result<Url> parse_url(std::string_view text);
  friend std::string_view url_scheme(const Url&);
  friend std::optional<std::string_view> url_host_str(const Url&);
  friend std::optional<std::uint16_t> url_port(const Url&);
  friend std::string_view url_path(const Url&);
  friend std::optional<std::string_view> url_query(const Url&);
  friend std::optional<std::string_view> url_fragment(const Url&);
  // Writes the serialisation and its ranges from the parsed components (url.cpp).
  friend class UrlWriter;
  struct Range {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
  };
  std::string href_;
  Range scheme_;
  std::optional<Range> host_;
  std::optional<std::uint16_t> port_;
  Range path_;
  std::optional<Range> query_;
  std::optional<Range> fragment_;
};

// Parses an absolute URL (no base). Relative references and malformed input are errors; invalid
// UTF-8 in `text` reads as U+FFFD.
Result<Url> parse_url(std::string_view text);

// The scheme, lower-case, without ":".
std::string_view url_scheme(const Url& url);
// The host in its serialised form (ASCII, lower-case, IPv6 in brackets); nothing when the URL has
// no host. A "file:///x" URL has the empty host.
std::optional<std::string_view> url_host_str(const Url& url);
// The port when one is written and it is not the scheme's default.
std::optional<std::uint16_t> url_port(const Url& url);
// The path, percent-encoded; "/" at least for special schemes.
std::string_view url_path(const Url& url);
// The query without "?"; nothing when the URL has none (an empty query after "?" is "").
std::optional<std::string_view> url_query(const Url& url);
// The fragment without "#".
std::optional<std::string_view> url_fragment(const Url& url);

// The origin: a tuple for http(s), ws(s), ftp and file-less special schemes, the inner URL's
// origin for "blob:", opaque otherwise.
struct Origin {
  bool opaque = true;
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
};
Origin url_origin(const Url& url);
// "scheme://host[:port]" for a tuple origin, "null" for an opaque one.
std::string origin_ascii_serialization(const Origin& origin);

// application/x-www-form-urlencoded decoding of one key or value: "+" is a space, percent escapes
// are decoded, invalid UTF-8 becomes U+FFFD.
std::string decode_form_component(std::string_view text);
// Splits a query at "&", skipping empty pieces, and each piece at its first "=".
std::vector<std::pair<std::string, std::string>> parse_form_pairs(std::string_view query);

}  // namespace platform
