/*
 * Serves embedded assets for the app protocol. A request URL is reduced to a path, and the asset
 * is looked up through several key forms ending at the start page. The response gets a content
 * type, a CORS origin header and any configured security headers. For HTML under a configured CSP,
 * nonce placeholders in the page are replaced with fresh numbers, and these join the asset's
 * hashes in script-src and style-src. serve takes the nonce source as a parameter, and
 * serve_app_asset supplies one drawn from the OS.
 */
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

#include "assets/asset_server_internal.h"
#include "assets/csp.h"
#include "platform/fatal.h"
#include "url/url_text.h"

namespace platform::asset_server {
namespace {

// Marker text in an HTML asset; each occurrence is replaced by a fresh nonce before the page is
// sent.
constexpr std::string_view SCRIPT_NONCE_PLACEHOLDER = "__SCRIPT_NONCE__";
constexpr std::string_view STYLE_NONCE_PLACEHOLDER = "__STYLE_NONCE__";

// The key is the form that matched, which can be the fallback "/index.html"; the content type and
// the CSP hashes follow from it.
struct FoundAsset {
  std::string key;
  std::string bytes;
};

// Any path that names no asset falls back to the start page, so deep links into a single-page
// app still load it.
std::optional<FoundAsset> find_asset(const EmbeddedAssetProvider& assets, const std::string& path) {
  // For path "docs" the keys are tried in order: "/docs", "/docs.html", "/docs/index.html" and
  // then "/index.html"; the first one present wins.
  const std::array<std::string, 4> keys = {"/" + path, "/" + path + ".html",
                                           "/" + path + "/index.html", "/index.html"};
  for (const std::string& key : keys) {
    if (std::optional<std::string> bytes = assets.get_embedded_asset(key)) {
      return FoundAsset{key, std::move(*bytes)};
    }
  }
  // Reached only when the fallback page itself is missing.
  return std::nullopt;
}

// Each occurrence gets a nonce of its own.
std::vector<std::string> replace_placeholders(std::string& page, std::string_view placeholder,
                                              const NonceSource& next_nonce) {
  std::vector<std::string> nonces;
  // The search resumes past the inserted digits, so a replacement is never scanned again.
  for (std::size_t at = page.find(placeholder); at != std::string::npos;
       at = page.find(placeholder, at)) {
    // The nonce is written into the page and the policy as decimal text.
    std::string nonce = std::to_string(next_nonce());
    page.replace(at, placeholder.size(), nonce);
    at += nonce.size();
    nonces.push_back(std::move(nonce));
  }
  return nonces;
}

void extend_directive(csp::Policy& policy, std::string_view name, CspHashKind kind,
                      std::string_view placeholder, std::string& page,
                      const std::vector<CspHash>& hashes, const NonceSource& next_nonce) {
  const std::vector<std::string> nonces = replace_placeholders(page, placeholder, next_nonce);
  const bool has_hash = std::any_of(hashes.begin(), hashes.end(),
                                    [&](const CspHash& hash) { return hash.kind == kind; });
  // With no nonce and no hash of this kind, the directive is neither created nor changed.
  if (nonces.empty() && !has_hash) return;
  csp::Directive& directive = csp::directive(policy, name);
  // 'self' is added only when the directive lacks it; it is not repeated.
  csp::add_source_once(directive, "'self'");
  for (const std::string& nonce : nonces) directive.sources.push_back("'nonce-" + nonce + "'");
  // Example: two script placeholders and one script hash give script-src 'self', two 'nonce-…'
  // sources and the hash source.
  for (const CspHash& hash : hashes) {
    if (hash.kind == kind) directive.sources.emplace_back(hash.source);
  }
}

// The page is edited in place, so the body sent afterwards carries the same nonces as the header.
std::string served_policy(const SecuritySettings& security, std::string& page,
                          const std::vector<CspHash>& hashes, const NonceSource& next_nonce) {
  // Only called when security.csp is set, so the dereference has a value.
  csp::Policy policy = csp::parse_policy(*security.csp);
  const DisableCspModification& setting = security.disable_asset_csp_modification;
  // The setting can turn off rewriting per directive; a directive it covers keeps the configured
  // text and its placeholders stay in the page.
  if (csp_modification_allowed(setting, "script-src")) {
    extend_directive(policy, "script-src", CspHashKind::script, SCRIPT_NONCE_PLACEHOLDER, page,
                     hashes, next_nonce);
  }
  if (csp_modification_allowed(setting, "style-src")) {
    extend_directive(policy, "style-src", CspHashKind::style, STYLE_NONCE_PLACEHOLDER, page, hashes,
                     next_nonce);
  }
  return csp::serialize_policy(policy);
}

// A nonce the page cannot predict; without one the policy would protect nothing, so there is no
// fallback.
std::uint64_t os_random_nonce() {
  std::array<unsigned char, sizeof(std::uint64_t)> bytes{};
  std::size_t filled = 0;
  // getrandom may return fewer bytes than asked, so it is called until all eight are filled.
  while (filled < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      // An interrupted call is simply retried; any other error ends in a fatal report.
      if (errno == EINTR) continue;
      fatal_report("failed to get random bytes");
    }
    filled += static_cast<std::size_t>(n);
  }
  std::uint64_t value = 0;
  // The bytes are read in native byte order; only their unpredictability matters.
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

}  // namespace

std::string request_path(std::string_view request_url) {
  // The query and fragment are cut off before decoding, so an encoded "?" or "#" stays part of the
  // path.
  request_url = request_url.substr(0, request_url.find_first_of("?#"));
  std::string_view rest;
  // A URL without the app origin leaves rest empty and so serves the start page.
  if (request_url.starts_with(APP_PROTOCOL_ORIGIN)) {
    rest = request_url.substr(APP_PROTOCOL_ORIGIN.size());
    // "ovapp://localhost.evil/x" shares the prefix but is another origin.
    if (!rest.empty() && rest.front() != '/') rest = {};
  }
  // A single trailing slash is dropped, so ".../docs/" and ".../docs" give the same path.
  if (rest.ends_with('/')) rest.remove_suffix(1);
  std::string path = url_detail::percent_decode(rest);
  // The bare origin or "/" maps to the start page.
  if (path.empty()) return "index.html";
  if (path.front() == '/') path.erase(0, 1);
  return path;
}

std::string_view content_type_for(std::string_view key) {
  struct Type {
    std::string_view extension;
    std::string_view media_type;
  };
  static constexpr std::array<Type, 14> types = {{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain"},
      {".webp", "image/webp"},
  }};
  // The first suffix that matches wins; matching is case-sensitive, so ".PNG" falls through to the
  // default.
  for (const Type& type : types) {
    if (key.ends_with(type.extension)) return type.media_type;
  }
  return "application/octet-stream";
}

Result<AssetResponse> serve(const GeneratedContext& context, std::string_view request_url,
                            std::string_view window_origin, const NonceSource& next_nonce) {
  const std::string path = request_path(request_url);
  std::optional<FoundAsset> found = find_asset(context.assets, path);
  if (!found) return make_error(ErrorKind::not_found, "no embedded asset for " + path);

  AssetResponse response;
  response.content_type = std::string(content_type_for(found->key));
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(window_origin));
  const SecuritySettings& security = context.config.security;
  // Only HTML gets a policy, and only when one is configured; other assets are sent byte for byte.
  if (found->key.ends_with(".html") && security.csp) {
    const std::vector<CspHash> hashes = context.assets.embedded_asset_csp_hashes(found->key);
    // The policy is built before the body is moved below, because building it rewrites
    // found->bytes.
    response.headers.emplace_back("Content-Security-Policy",
                                  served_policy(security, found->bytes, hashes, next_nonce));
  }
  if (security.headers) {
    // Configured headers come after the CORS and CSP headers and are appended, not merged.
    for (const auto& [name, value] : *security.headers) response.headers.emplace_back(name, value);
  }
  response.body = std::move(found->bytes);
  return response;
}

}  // namespace platform::asset_server

namespace platform {

Result<AssetResponse> serve_app_asset(const GeneratedContext& context, std::string_view request_url,
                                      std::string_view window_origin) {
  // Every served page draws its nonces from the OS.
  return asset_server::serve(context, request_url, window_origin, asset_server::os_random_nonce);
}

}  // namespace platform
