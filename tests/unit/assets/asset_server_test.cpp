/*
 * Tests the application-protocol asset server. It checks how a URL is reduced to a path, looked up
 * in the embedded tables, and served with headers and a Content-Security-Policy rewritten for each
 * response. Helpers parse the served policy header and compare each directive with the client's
 * stored policy from asset_test_support. The first group runs against the client's generated
 * tables, and AssetLookup uses hand-made tables to reach lookup rules the single splash page
 * cannot show. The last group passes a NonceSequence to asset_server::serve, so the nonce values
 * and the number of draws are fixed.
 */
#include "platform/asset_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <regex>

#include "asset_test_support.h"
#include "assets/asset_server_internal.h"
#include "assets/csp.h"

namespace {

using platform::APP_PROTOCOL_ORIGIN;
using platform::AssetResponse;
using platform::csp::Policy;
using ::testing::Contains;
using ::testing::Not;

// Returns the first header whose name matches exactly, with case counting, or nullopt when there
// is none.
std::optional<std::string> header(const AssetResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// Linear search. The returned pointer points into `policy`, so it stays valid only while that
// policy lives and is not modified.
const platform::csp::Directive* find_directive(const Policy& policy, std::string_view name) {
  for (const auto& d : policy) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

// Yields an empty list both when the response has no policy header and when the directive is
// missing. A comparison against a non-empty stored list therefore fails in either case.
std::vector<std::string> served_sources(const AssetResponse& response, std::string_view name) {
  const std::optional<std::string> csp = header(response, "Content-Security-Policy");
  if (!csp) return {};
  const Policy policy = platform::csp::parse_policy(*csp);
  const platform::csp::Directive* d = find_directive(policy, name);
  return d ? d->sources : std::vector<std::string>{};
}

// The lookup result is dereferenced unchecked, so only directive names present in client_policy
// may be passed. Every caller here uses one of its six directives.
std::vector<std::string> stored_sources(std::string_view name) {
  const Policy policy = platform::csp::parse_policy(asset_test::client_policy());
  return find_directive(policy, name)->sources;
}

// Takes the first hash of the first per-asset entry. SplashPageTables checks that the tables hold
// exactly one such entry, a script hash for /index.html.
std::string stored_script_hash() {
  return std::string(ostrevan::assets::AssetCspHashTable()[0].hashes[0].source);
}

// On failure it records the URL and error message but returns an empty response, so one bad URL
// inside a loop does not stop the remaining cases.
AssetResponse serve_ok(const platform::GeneratedContext& context, std::string_view url) {
  platform::Result<AssetResponse> response =
      platform::serve_app_asset(context, url, APP_PROTOCOL_ORIGIN);
  EXPECT_TRUE(response.ok()) << url << ": " << response.error().message;
  return response.ok() ? std::move(response).value() : AssetResponse{};
}

// The decimal nonce in the page's style element.
std::string page_nonce(const std::string& body) {
  // When no style element matches, the search fails and leaves `match` empty. The size guard then
  // returns "", which callers assert on.
  std::smatch match;
  EXPECT_TRUE(std::regex_search(body, match, std::regex("<style nonce=\"([0-9]+)\">")));
  return match.size() > 1 ? match[1].str() : "";
}

// --- The splash page as the client serves it --------------------------------------------------

TEST(ServeAppAsset, EveryAddressOfTheProtocolServesTheSplashPage) {
  const platform::GeneratedContext context = asset_test::client_context();
  // value() throws if the stored page does not decode; splash_page_test reports that case with its
  // own message.
  const std::string splash = context.assets.get_embedded_asset("/index.html").value();
  // Covers bare paths, query and fragment parts, a percent-encoded name, unknown and dot-dot
  // paths, and a different scheme. Every one of them must land on, or fall back to, the start
  // page.
  for (std::string_view url :
       {"", "/", "/index.html", "ovapp://localhost", "ovapp://localhost/",
        "ovapp://localhost/index.html", "ovapp://localhost/index.html?x#y",
        "ovapp://localhost/index", "ovapp://localhost/?q=1", "ovapp://localhost/#frag",
        "ovapp://localhost/%69ndex.html", "ovapp://localhost/no/such/page.js",
        "ovapp://localhost/%2e%2e/%2e%2e/etc/passwd", "https://www.example/index.html"}) {
    const AssetResponse response = serve_ok(context, url);
    EXPECT_EQ(response.status, 200) << url;
    EXPECT_EQ(response.content_type, "text/html") << url;
    // Only the nonce differs from the stored text.
    EXPECT_EQ(std::regex_replace(response.body, std::regex("nonce=\"[0-9]+\""),
                                 "nonce=\"__STYLE_NONCE__\""),
              splash)
        << url;
    // The window origin passed in is APP_PROTOCOL_ORIGIN, and the header echoes it back.
    EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), std::string(APP_PROTOCOL_ORIGIN));
  }
}

TEST(ServeAppAsset, EachLoadDrawsItsOwnNonceUsedInPageAndPolicy) {
  const platform::GeneratedContext context = asset_test::client_context();
  const AssetResponse first = serve_ok(context, "ovapp://localhost/index.html");
  const AssetResponse second = serve_ok(context, "ovapp://localhost/index.html");
  const std::string first_nonce = page_nonce(first.body);
  const std::string second_nonce = page_nonce(second.body);
  ASSERT_FALSE(first_nonce.empty());
  // Two loads of the same URL must draw different nonces; a fixed nonce would pass every other
  // check here.
  EXPECT_NE(first_nonce, second_nonce);
  // The placeholder is replaced in the body, not left beside the real nonce.
  EXPECT_EQ(first.body.find("__STYLE_NONCE__"), std::string::npos);

  for (const auto* response : {&first, &second}) {
    const std::string nonce = page_nonce(response->body);
    std::vector<std::string> expected = stored_sources("style-src");
    // The nonce is added after all stored style sources, as the last one.
    expected.push_back("'nonce-" + nonce + "'");
    EXPECT_EQ(served_sources(*response, "style-src"), expected);
  }
}

TEST(ServeAppAsset, ServedPolicyAddsTheScriptHashAndTheStyleNonceOnly) {
  const platform::GeneratedContext context = asset_test::client_context();
  const AssetResponse response = serve_ok(context, "ovapp://localhost/");
  const std::string nonce = page_nonce(response.body);

  std::vector<std::string> script = stored_sources("script-src");
  // script-src gains exactly the stored per-asset hash, appended at the end, and nothing else.
  script.push_back(stored_script_hash());
  EXPECT_EQ(served_sources(response, "script-src"), script);

  const std::vector<std::string> style = served_sources(response, "style-src");
  // The stored style-src already lists 'self', so the served one must not gain a second copy.
  EXPECT_EQ(std::count(style.begin(), style.end(), "'self'"), 1);
  EXPECT_EQ(std::count_if(style.begin(), style.end(),
                          [](const std::string& s) { return s.starts_with("'nonce-"); }),
            1);
  // The hash is of kind script, so it must go only to script-src and never to style-src.
  EXPECT_THAT(style, Not(Contains(stored_script_hash())));
  EXPECT_EQ(style.back(), "'nonce-" + nonce + "'");

  // The other four directives are served as stored.
  const Policy served =
      platform::csp::parse_policy(header(response, "Content-Security-Policy").value());
  // Six directives, as in the stored policy: none is added or dropped.
  EXPECT_EQ(served.size(), 6u);
  for (std::string_view name : {"default-src", "connect-src", "img-src", "frame-src"}) {
    EXPECT_EQ(served_sources(response, name), stored_sources(name)) << name;
  }
}

TEST(ServeAppAsset, DisabledModificationLeavesDirectivesAsStored) {
  using Setting = platform::DisableCspModification;
  struct Case {
    Setting setting;
    bool script_changed;
    bool style_changed;
  };
  // `true` turns off rewriting of both directives, and a list turns it off only for the directives
  // it names. "Changed" means the served sources differ from the stored ones.
  const auto cases = std::to_array<Case>({
      {Setting{true}, false, false},
      {Setting{std::vector<std::string>{"script-src", "style-src"}}, false, false},
      {Setting{std::vector<std::string>{"script-src"}}, false, true},
      {Setting{std::vector<std::string>{"style-src"}}, true, false},
  });
  for (const Case& c : cases) {
    platform::GeneratedContext context = asset_test::client_context();
    context.config.security.disable_asset_csp_modification = c.setting;
    const AssetResponse response = serve_ok(context, "ovapp://localhost/");
    SCOPED_TRACE(testing::Message()
                 << "script changed " << c.script_changed << ", style changed " << c.style_changed);
    EXPECT_EQ(served_sources(response, "script-src") != stored_sources("script-src"),
              c.script_changed);
    EXPECT_EQ(served_sources(response, "style-src") != stored_sources("style-src"),
              c.style_changed);
    // A placeholder left alone stays in the page: the style then simply has no valid nonce.
    EXPECT_EQ(response.body.find("__STYLE_NONCE__") != std::string::npos, !c.style_changed);
    // When neither directive changes, the whole header must equal the stored text byte for byte,
    // not merely parse to the same directives.
    if (!c.script_changed && !c.style_changed) {
      EXPECT_EQ(header(response, "Content-Security-Policy"), asset_test::client_policy());
    }
  }
}

TEST(ServeAppAsset, WithoutAPolicyThePageIsServedUntouched) {
  platform::GeneratedContext context = asset_test::client_context();
  // With the policy cleared there is no header and no nonce substitution either, so the body still
  // holds its placeholder and equals the stored page exactly.
  context.config.security.csp.reset();
  const AssetResponse response = serve_ok(context, "ovapp://localhost/");
  EXPECT_EQ(header(response, "Content-Security-Policy"), std::nullopt);
  EXPECT_EQ(response.body, context.assets.get_embedded_asset("/index.html").value());
}

TEST(ServeAppAsset, OriginHeaderIsTheWindowsOrigin) {
  const platform::GeneratedContext context = asset_test::client_context();
  const platform::Result<AssetResponse> response =
      platform::serve_app_asset(context, "ovapp://localhost/", "ovapp://other");
  ASSERT_TRUE(response.ok());
  EXPECT_EQ(header(*response, "Access-Control-Allow-Origin"), "ovapp://other");
}

// --- Lookup rules, over hand-made tables ------------------------------------------------------

class AssetLookup : public ::testing::Test {
 protected:
  // "/docs.html" and "/docs/index.html" both exist so the order between the ".html" form and the
  // directory index can be seen. Setting the policy makes page responses carry the header.
  AssetLookup() {
    tables_.add("/index.html", "root");
    tables_.add("/about.html", "about");
    tables_.add("/docs/index.html", "docs");
    tables_.add("/a b.html", "spaced");
    tables_.add("/app.js", "script");
    tables_.add("/site.css", "style");
    tables_.add("/blob.bin", "bytes");
    tables_.add("/docs.html", "docs page");
    context_.config.security.csp = asset_test::client_policy();
    context_.assets = tables_.provider();
  }

  asset_test::AssetTables tables_;
  platform::GeneratedContext context_;
};

TEST_F(AssetLookup, PathThenHtmlThenIndexThenTheStartPage) {
  struct Case {
    std::string_view url;
    std::string_view body;
    std::string_view content_type;
  };
  // Lookup goes: the exact path, then the path plus ".html", then the path plus "/index.html", and
  // otherwise the start page. For example, "/docs" finds "/docs.html" before "/docs/index.html".
  // The content type follows the extension, and ".bin" gets application/octet-stream. "about%2" is
  // an invalid escape, so it stays literal, matches nothing and falls back. A bare "/about", or a
  // URL whose origin only starts like the protocol's, is not looked up and gets the start page.
  const auto cases = std::to_array<Case>({
      {"ovapp://localhost/about", "about", "text/html"},
      {"ovapp://localhost/about.html", "about", "text/html"},
      {"ovapp://localhost/about/", "about", "text/html"},
      // A path and its ".html" form both exist: the ".html" one comes before the directory.
      {"ovapp://localhost/docs", "docs page", "text/html"},
      {"ovapp://localhost/docs/index.html", "docs", "text/html"},
      {"ovapp://localhost/a%20b", "spaced", "text/html"},
      {"ovapp://localhost/%61pp.js", "script", "text/javascript"},
      {"ovapp://localhost/app.js?v=3#top", "script", "text/javascript"},
      {"ovapp://localhost/site.css", "style", "text/css"},
      {"ovapp://localhost/blob.bin", "bytes", "application/octet-stream"},
      {"ovapp://localhost/missing", "root", "text/html"},
      {"ovapp://localhost/about%2", "root", "text/html"},
      // Another origin that shares the prefix is not the application protocol.
      {"ovapp://localhost.evil/about", "root", "text/html"},
      {"ovapp://localhost:8080/about", "root", "text/html"},
      {"/about", "root", "text/html"},
      {"ovapp://localhost?/about", "root", "text/html"},
  });
  for (const Case& c : cases) {
    const AssetResponse response = serve_ok(context_, c.url);
    EXPECT_EQ(response.body, c.body) << c.url;
    EXPECT_EQ(response.content_type, c.content_type) << c.url;
  }
}

TEST_F(AssetLookup, OnlyPagesCarryThePolicy) {
  // Only the HTML page gets the policy header; the script response below carries the origin header
  // but no policy.
  EXPECT_TRUE(header(serve_ok(context_, "ovapp://localhost/about"), "Content-Security-Policy"));
  const AssetResponse script = serve_ok(context_, "ovapp://localhost/app.js");
  EXPECT_FALSE(header(script, "Content-Security-Policy"));
  EXPECT_EQ(header(script, "Access-Control-Allow-Origin"), std::string(APP_PROTOCOL_ORIGIN));
}

TEST_F(AssetLookup, ConfiguredHeadersAreAdded) {
  // Configured headers are added to non-page assets as well.
  context_.config.security.headers = std::map<std::string, std::string>{{"X-Test", "1"}};
  EXPECT_EQ(header(serve_ok(context_, "ovapp://localhost/app.js"), "X-Test"), "1");
}

TEST(AssetLookupFailure, MissingOrUndecodableStartPageIsNotFound) {
  asset_test::AssetTables tables;
  tables.add("/about.html", "about");
  // The start page is present, but its bytes are not a Brotli stream, so it cannot be decoded.
  tables.add_raw("/index.html", {0x01, 0x02, 0x03});
  platform::GeneratedContext context;
  context.assets = tables.provider();
  // Other pages are still served.
  EXPECT_EQ(serve_ok(context, "ovapp://localhost/about").body, "about");
  const platform::Result<AssetResponse> response =
      platform::serve_app_asset(context, "ovapp://localhost/", APP_PROTOCOL_ORIGIN);
  // The start page is also the fallback, so a start page that does not decode makes "/" fail with
  // not_found instead of serving something else. This context sets no policy.
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error().kind, platform::ErrorKind::not_found);
}

TEST(RequestPath, CutsDecodesAndDefaults) {
  struct Case {
    std::string_view url;
    std::string_view path;
  };
  // request_path strips the protocol origin and cuts at the first '?' or '#', whichever comes
  // first. It then percent-decodes and drops a trailing slash. It defaults to index.html only when
  // nothing follows the origin's slash; "//" becomes an empty path. Invalid escapes such as "%zz"
  // and a lone "%" are kept as written, while "%2F" decodes to a slash inside the path.
  const auto cases = std::to_array<Case>({
      {"", "index.html"},
      {"ovapp://localhost", "index.html"},
      {"ovapp://localhost/", "index.html"},
      {"ovapp://localhost//", ""},
      {"ovapp://localhost/a/b/", "a/b"},
      {"ovapp://localhost/a%2Fb", "a/b"},
      {"ovapp://localhost/%zz", "%zz"},
      {"ovapp://localhost/50%", "50%"},
      {"ovapp://localhost/x#a?b", "x"},
  });
  for (const Case& c : cases) {
    EXPECT_EQ(platform::asset_server::request_path(c.url), c.path) << c.url;
  }
}

// --- Nonces and hashes, with the random source under the test's control -----------------------

class NonceSequence {
 public:
  // Returns the given values in order. at() throws std::out_of_range once they run out, so a serve
  // that draws more nonces than supplied fails loudly.
  explicit NonceSequence(std::vector<std::uint64_t> values) : values_(std::move(values)) {}
  platform::asset_server::NonceSource source() {
    // The lambda captures `this`, so the NonceSequence must outlive every call to the source it
    // returns.
    return [this] { return values_.at(next_++); };
  }
  std::size_t drawn() const { return next_; }

 private:
  std::vector<std::uint64_t> values_;
  std::size_t next_ = 0;
};

TEST(AssetNonces, EveryPlaceholderGetsItsOwnNonceScriptFirst) {
  asset_test::AssetTables tables;
  tables.add("/index.html",
             "<style nonce=\"__STYLE_NONCE__\"></style><script nonce=\"__SCRIPT_NONCE__\"></script>"
             "<style nonce=\"__STYLE_NONCE__\"></style>");
  tables.add_hashes("/index.html", {{platform::CspHashKind::style, "'sha256-style'"},
                                    {platform::CspHashKind::script, "'sha256-script'"}});
  platform::GeneratedContext context;
  context.config.security.csp = "default-src 'self'; script-src https:";
  context.assets = tables.provider();

  // The script placeholder takes 7 although it is second in the page. The style placeholders then
  // take 0 and UINT64_MAX in page order. The maximum value shows nonces are written as full
  // unsigned decimals of up to 20 digits.
  NonceSequence nonces({7, 0, UINT64_MAX});
  const platform::Result<AssetResponse> response = platform::asset_server::serve(
      context, "ovapp://localhost/", APP_PROTOCOL_ORIGIN, nonces.source());
  ASSERT_TRUE(response.ok());
  // One draw per placeholder, and no extra draws.
  EXPECT_EQ(nonces.drawn(), 3u);
  EXPECT_EQ(response->body,
            "<style nonce=\"0\"></style><script nonce=\"7\"></script>"
            "<style nonce=\"18446744073709551615\"></style>");
  // The policy lacks style-src, so it is created; the additions follow the stored sources.
  EXPECT_EQ(header(*response, "Content-Security-Policy"),
            "default-src 'self'; script-src https: 'self' 'nonce-7' 'sha256-script'; "
            "style-src 'self' 'nonce-0' 'nonce-18446744073709551615' 'sha256-style'");
}

TEST(AssetNonces, DirectivesWithNothingToAddAreLeftAlone) {
  asset_test::AssetTables tables;
  tables.add("/index.html", "<p>no placeholders</p>");
  platform::GeneratedContext context;
  context.config.security.csp = "default-src 'none'";
  context.assets = tables.provider();
  // An empty sequence: any draw at all would throw.
  NonceSequence nonces({});
  const platform::Result<AssetResponse> response = platform::asset_server::serve(
      context, "ovapp://localhost/", APP_PROTOCOL_ORIGIN, nonces.source());
  ASSERT_TRUE(response.ok());
  EXPECT_EQ(nonces.drawn(), 0u);
  // With no placeholders and no hashes, no nonce is drawn, and neither script-src nor style-src is
  // created. In the previous test style-src was created only because there was something to add to
  // it.
  EXPECT_EQ(header(*response, "Content-Security-Policy"), "default-src 'none'");
}

}  // namespace
