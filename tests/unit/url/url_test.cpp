// The accessors the navigation policy and the sign-in callback read, and the form decoding of the
// sign-in flag.
#include "platform/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using platform::parse_url;

struct AccessorCase {
  std::string input;
  std::string href;
  std::string scheme;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// Turns an accessor's optional view into an owned optional string so it compares directly with the
// case fields. An empty view stays a present empty string, which keeps "?" (query "") apart from
// no query at all.
std::optional<std::string> owned(std::optional<std::string_view> v) {
  if (!v) return std::nullopt;
  return std::string(*v);
}

TEST(UrlAccessors, GiveTheNormalisedComponents) {
  const std::vector<AccessorCase> cases = {
      // Written without a path: special URLs still have "/".
      {"https://www.example.com", "https://www.example.com/", "https", "www.example.com",
       std::nullopt, "/", std::nullopt, std::nullopt},
      {"HTTPS://WWW.Example.COM:443/Pricing.HTML?desktop_auth=1#top",
       "https://www.example.com/Pricing.HTML?desktop_auth=1#top", "https", "www.example.com",
       std::nullopt, "/Pricing.HTML", "desktop_auth=1", "top"},
      {"https://www.example.com:8443/pricing", "https://www.example.com:8443/pricing", "https",
       "www.example.com", 8443, "/pricing", std::nullopt, std::nullopt},
      {"http://example.com:80/", "http://example.com/", "http", "example.com", std::nullopt, "/",
       std::nullopt, std::nullopt},
      {"http://example.com:443/", "http://example.com:443/", "http", "example.com", 443, "/",
       std::nullopt, std::nullopt},
      {"wss://h.example:443/x", "wss://h.example/x", "wss", "h.example", std::nullopt, "/x",
       std::nullopt, std::nullopt},
      {"ftp://h.example:21", "ftp://h.example/", "ftp", "h.example", std::nullopt, "/",
       std::nullopt, std::nullopt},
      // The flag in the fragment is not in the query.
      {"https://www.example.com/app#desktop_auth=1", "https://www.example.com/app#desktop_auth=1",
       "https", "www.example.com", std::nullopt, "/app", std::nullopt, "desktop_auth=1"},
      // "?" with nothing after it is an empty query, not none.
      {"https://www.example.com/?", "https://www.example.com/?", "https", "www.example.com",
       std::nullopt, "/", "", std::nullopt},
      {"https://www.example.com#", "https://www.example.com/#", "https", "www.example.com",
       std::nullopt, "/", std::nullopt, ""},
      {"https://u:p@www.example.com/pricing", "https://u:p@www.example.com/pricing", "https",
       "www.example.com", std::nullopt, "/pricing", std::nullopt, std::nullopt},
      // The host is what follows the last "@", and a backslash ends it in a special URL, so
      // neither lets another site pass for an app host.
      {"https://www.example.com@evil.example/app?desktop_auth=1",
       "https://www.example.com@evil.example/app?desktop_auth=1", "https", "evil.example",
       std::nullopt, "/app", "desktop_auth=1", std::nullopt},
      {"https://evil.example\\@www.example.com/", "https://evil.example/@www.example.com/", "https",
       "evil.example", std::nullopt, "/@www.example.com/", std::nullopt, std::nullopt},
      // Invalid UTF-8 reads as U+FFFD, which the path then percent-encodes.
      {"https://www.example.com/\xFF", "https://www.example.com/%EF%BF%BD", "https",
       "www.example.com", std::nullopt, "/%EF%BF%BD", std::nullopt, std::nullopt},
      // Deep links: the scheme is lower-cased, the opaque host of a custom scheme keeps its case.
      {"ostrevan://callback?x=1", "ostrevan://callback?x=1", "ostrevan", "callback", std::nullopt,
       "", "x=1", std::nullopt},
      {"OSTREVAN://Callback?code=abc", "ostrevan://Callback?code=abc", "ostrevan", "Callback",
       std::nullopt, "", "code=abc", std::nullopt},
      {"ostrevan://", "ostrevan://", "ostrevan", "", std::nullopt, "", std::nullopt, std::nullopt},
      {"ovapp://localhost/index.html", "ovapp://localhost/index.html", "ovapp", "localhost",
       std::nullopt, "/index.html", std::nullopt, std::nullopt},
      // No host at all.
      {"about:blank", "about:blank", "about", std::nullopt, std::nullopt, "blank", std::nullopt,
       std::nullopt},
      {"data:text/plain,hi there", "data:text/plain,hi there", "data", std::nullopt, std::nullopt,
       "text/plain,hi there", std::nullopt, std::nullopt},
      {"mailto:Someone@Example.com", "mailto:Someone@Example.com", "mailto", std::nullopt,
       std::nullopt, "Someone@Example.com", std::nullopt, std::nullopt},
      {"file:///tmp/x", "file:///tmp/x", "file", "", std::nullopt, "/tmp/x", std::nullopt,
       std::nullopt},
      {"file://localhost/tmp/x", "file:///tmp/x", "file", "", std::nullopt, "/tmp/x", std::nullopt,
       std::nullopt},
      // Hosts in ASCII form.
      {"https://BÜCHER.example/", "https://xn--bcher-kva.example/", "https",
       "xn--bcher-kva.example", std::nullopt, "/", std::nullopt, std::nullopt},
      {"http://0x7f.1/", "http://127.0.0.1/", "http", "127.0.0.1", std::nullopt, "/", std::nullopt,
       std::nullopt},
      {"http://[2001:DB8:0:0::1]:8080/", "http://[2001:db8::1]:8080/", "http", "[2001:db8::1]",
       8080, "/", std::nullopt, std::nullopt},
      // White space, backslashes and encode sets.
      {" \thttps://www.exa\nmple.com\\a\\b \r\n", "https://www.example.com/a/b", "https",
       "www.example.com", std::nullopt, "/a/b", std::nullopt, std::nullopt},
      {"https://www.example.com/a b?c d'#e f", "https://www.example.com/a%20b?c%20d%27#e%20f",
       "https", "www.example.com", std::nullopt, "/a%20b", "c%20d%27", "e%20f"},
      {"https://www.example.com/a/./b/../c/%2e%2E/d", "https://www.example.com/a/d", "https",
       "www.example.com", std::nullopt, "/a/d", std::nullopt, std::nullopt},
      {"http:example.com/x", "http://example.com/x", "http", "example.com", std::nullopt, "/x",
       std::nullopt, std::nullopt},
  };
  // One test runs every case, so SCOPED_TRACE tags any failure with the input that caused it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = parse_url(c.input);
    // ASSERT_TRUE, unlike EXPECT_TRUE, returns from the whole test on failure. That keeps the
    // dereferences below from running on an error, at the cost of skipping the remaining cases.
    ASSERT_TRUE(url) << url.error().message;
    EXPECT_EQ(url->as_str(), c.href);
    EXPECT_EQ(platform::url_scheme(*url), c.scheme);
    // The host is compared after owned() so that an empty opaque host ("") and a missing host
    // (nullopt) stay distinct.
    EXPECT_EQ(owned(platform::url_host_str(*url)), c.host);
    EXPECT_EQ(platform::url_port(*url), c.port);
    EXPECT_EQ(platform::url_path(*url), c.path);
    EXPECT_EQ(owned(platform::url_query(*url)), c.query);
    EXPECT_EQ(owned(platform::url_fragment(*url)), c.fragment);
    // The serialisation is a fixed point: parsing it again changes nothing.
    auto again = parse_url(url->as_str());
    ASSERT_TRUE(again);
    // This compares whole URL values, not just strings, so the reparse must yield an equal URL as
    // well as equal text.
    EXPECT_EQ(*again, *url);
  }
}

TEST(UrlParse, RefusesWhatIsNotAnAbsoluteUrl) {
  const std::vector<std::string> inputs = {
      "",
      "   ",
      "www.example.com/login.html",
      "/relative/path",
      "//www.example.com/",
      "1http://x/",
      "http://",
      "https://:443/",
      "https://u@/",
      "https://exa mple.com/",
      "https://exa%20mple.com/",
      "https://a<b/",
      "http://[::1/",
      "http://[::1]x/",
      "http://1.2.3.4.5/",
      "http://256.0.0.1/",
      "http://foo.09/",
      "http://example.com:65536/",
      "http://example.com:8a/",
      "http://xn--/",
      "ostrevan://:80/",
      "ostrevan://a b/",
  };
  for (const auto& input : inputs) {
    auto url = parse_url(input);
    // Google Test builds the streamed message only when the expectation fails, that is when url
    // holds a value. So url->as_str() is never called on an error.
    EXPECT_FALSE(url) << input << " parsed as " << url->as_str();
    // url.error() is read only when the parse failed, because only then is there an error to read.
    if (!url) {
      EXPECT_EQ(url.error().kind, platform::ErrorKind::invalid_input) << input;
    }
  }
}

TEST(UrlOrigin, IsATupleForWebSchemesAndNullOtherwise) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://www.example.com/pricing", "https://www.example.com"},
      {"HTTP://Example.COM:80/x", "http://example.com"},
      {"https://example.com:8443/", "https://example.com:8443"},
      {"wss://rt.example.net/socket", "wss://rt.example.net"},
      {"ftp://ftp.example.com/pub", "ftp://ftp.example.com"},
      {"http://[::1]:1420/", "http://[::1]:1420"},
      // A blob URL has the origin of the page that made it.
      {"blob:https://example.com:8443/uuid", "https://example.com:8443"},
      {"blob:ws://example.com/uuid", "null"},
      {"blob:not a url", "null"},
      {"file:///tmp/x", "null"},
      {"ostrevan://callback?x=1", "null"},
      {"ovapp://localhost/index.html", "null"},
      {"data:text/plain,hi", "null"},
      {"about:blank", "null"},
  };
  for (const auto& [input, origin] : cases) {
    auto url = parse_url(input);
    ASSERT_TRUE(url) << input;
    EXPECT_EQ(platform::origin_ascii_serialization(platform::url_origin(*url)), origin) << input;
  }
  // This checks the tuple's fields, not just the string. The result of parse_url is dereferenced
  // unchecked, which relies on the same input having parsed in the loop above.
  const auto tuple = platform::url_origin(*parse_url("https://example.com:8443/"));
  EXPECT_FALSE(tuple.opaque);
  EXPECT_EQ(tuple.scheme, "https");
  EXPECT_EQ(tuple.host, "example.com");
  EXPECT_EQ(tuple.port, std::optional<std::uint16_t>(8443));
}

// '+' becomes a space, while "%2B" becomes a literal '+'. Malformed escapes such as "%zz", "%4" or
// a trailing "%" pass through unchanged. The decoded bytes are then read as UTF-8. "%C0%80" gives
// two replacements because C0 starts no sequence. "%E2%82" gives one because it is a truncated but
// valid prefix. A surrogate (ED A0 80) gives three.
TEST(FormDecoding, DecodesPlusPercentAndInvalidUtf8) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a+b", "a b"},
      {"%2B", "+"},
      {"%2b+", "+ "},
      {"%31", "1"},
      {"desktop%5Fauth", "desktop_auth"},
      {"%zz", "%zz"},
      {"%", "%"},
      {"%4", "%4"},
      {"100%", "100%"},
      {"%E2%82%AC", "\xE2\x82\xAC"},
      {"\xC3\xA9", "\xC3\xA9"},
      // Each maximal invalid subsequence is one U+FFFD.
      {"%FF", "\xEF\xBF\xBD"},
      {"%E2%82", "\xEF\xBF\xBD"},
      {"%E2%82x", "\xEF\xBF\xBDx"},
      {"%C0%80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"%F4%90%80%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
      {"\xFF", "\xEF\xBF\xBD"},
      // A byte order mark is text here, not a signature.
      {"%EF%BB%BFa",
       "\xEF\xBB\xBF"
       "a"},
      {"%00", std::string(1, '\0')},
  };
  // Comparison is byte for byte. The "%00" case expects a one-byte string holding a NUL, built
  // with an explicit length so the NUL is not lost.
  for (const auto& [input, decoded] : cases) {
    EXPECT_EQ(platform::decode_form_component(input), decoded) << input;
  }
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Only '&' separates pairs, and empty segments are dropped. Each segment splits at its first '=',
// and a segment without '=' gets an empty value. Decoding happens after splitting, so "%26" and
// "%3D" do not split anything. ';' is ordinary text. Order and duplicates are kept.
TEST(FormPairs, SplitAtAmpersandAndFirstEquals) {
  const std::vector<std::pair<std::string, Pairs>> cases = {
      {"", {}},
      {"&&&", {}},
      {"desktop_auth=1", {{"desktop_auth", "1"}}},
      {"desktop_auth=0&desktop_auth=1", {{"desktop_auth", "0"}, {"desktop_auth", "1"}}},
      {"a&&b=&=c&d=e=f", {{"a", ""}, {"b", ""}, {"", "c"}, {"d", "e=f"}}},
      {"x=%26&y=%3D", {{"x", "&"}, {"y", "="}}},
      {"a+b=c+d", {{"a b", "c d"}}},
      {"a=1;b=2", {{"a", "1;b=2"}}},
  };
  for (const auto& [query, pairs] : cases) {
    EXPECT_EQ(platform::parse_form_pairs(query), pairs) << query;
  }
}

// The sign-in flag as the navigation policy reads it: the parser's query, as form pairs, holds
// "desktop_auth" = "1" after decoding, compared byte for byte.
bool has_flag(const std::string& address) {
  // An address that does not parse never carries the flag.
  auto url = parse_url(address);
  if (!url) return false;
  // A missing query reads as empty and yields no pairs. The fragment is never consulted, so
  // "#desktop_auth=1" does not count.
  for (const auto& [key, value] :
       platform::parse_form_pairs(platform::url_query(*url).value_or(""))) {
    // Every pair is scanned, so "desktop_auth=0&desktop_auth=1" is flagged. The value must be
    // exactly "1" after decoding: "1%20" and "1+" both decode to "1 " and fail, and "true" fails
    // as well.
    if (key == "desktop_auth" && value == "1") return true;
  }
  return false;
}

TEST(FormPairs, ReadTheSignInFlagAsTheNavigationPolicyDoes) {
  // The flag is expected only when some decoded pair is exactly desktop_auth=1 in the query. Case,
  // extra bytes, a missing '=' or placement in the fragment all make it false.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://www.example.com/app?desktop_auth=1", true},
      {"https://www.example.com/app?desktop_auth=0&desktop_auth=1", true},
      {"https://www.example.com/app?desktop%5Fauth=%31", true},
      {"https://www.example.com/app?x=2&&desktop_auth=1#y", true},
      {"https://www.example.com/app?Desktop_Auth=1", false},
      {"https://www.example.com/app?desktop_auth=true", false},
      {"https://www.example.com/app?desktop_auth=1%20", false},
      {"https://www.example.com/app?desktop_auth=1+", false},
      {"https://www.example.com/app?desktop_auth=1 &x=2", false},
      {"https://www.example.com/app?desktop_auth", false},
      {"https://www.example.com/app#desktop_auth=1", false},
      {"https://www.example.com/app?#desktop_auth=1", false},
  };
  // Each address is run through has_flag, and a mismatch reports the address.
  for (const auto& [address, flagged] : cases) EXPECT_EQ(has_flag(address), flagged) << address;
}

}  // namespace
