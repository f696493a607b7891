// The generated tables as the client ships them: the stored page and the stored hash must
// describe the same text, whatever the page holds today.
#include <gtest/gtest.h>

#include "asset_test_support.h"

namespace {

// After recording the failure it returns "", so the later searches fail their checks instead of
// throwing.
std::string stored_page() {
  const platform::GeneratedContext context = asset_test::client_context();
  std::optional<std::string> page = context.assets.get_embedded_asset("/index.html");
  EXPECT_TRUE(page) << "the stored splash page does not decode";
  return page.value_or("");
}

// Counts occurrences that do not overlap, because each search resumes after the previous match.
// For example, "aaaa" with "aa" gives 2.
std::size_t count(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

TEST(SplashPageTables, HoldOnePageWithOneScriptHash) {
  const auto assets = ostrevan::assets::EmbeddedAssetTable();
  ASSERT_EQ(assets.size(), 1u);
  EXPECT_EQ(assets[0].key, "/index.html");
  EXPECT_TRUE(ostrevan::assets::GlobalCspHashTable().empty());

  const auto hashes = ostrevan::assets::AssetCspHashTable();
  ASSERT_EQ(hashes.size(), 1u);
  EXPECT_EQ(hashes[0].key, "/index.html");
  ASSERT_EQ(hashes[0].hashes.size(), 1u);
  EXPECT_EQ(hashes[0].hashes[0].kind, platform::CspHashKind::script);
  const std::string_view source = hashes[0].hashes[0].source;
  // 53 characters = 8 for "'sha256-", 44 base64 characters for a 32-byte digest, and 1 closing
  // quote. The base64 of 32 bytes ends in a single "=".
  EXPECT_EQ(source.size(), 53u);
  EXPECT_TRUE(source.starts_with("'sha256-")) << source;
  EXPECT_TRUE(source.ends_with("='")) << source;
}

TEST(SplashPageTables, StoredHashIsTheDigestOfTheStoredInlineScript) {
  const std::string page = stored_page();
  ASSERT_EQ(count(page, "<script>"), 1u);
  ASSERT_EQ(count(page, "</script>"), 1u);
  // "<script" without ">" also matches script tags with attributes, so a count of 1 means the
  // inline script is the only one.
  ASSERT_EQ(count(page, "<script"), 1u) << "the page loads no other script";
  const std::size_t begin = page.find("<script>") + std::string_view("<script>").size();
  const std::size_t end = page.find("</script>");
  const std::string script = page.substr(begin, end - begin);

  // The digest covers exactly the text between the tags, whitespace included. Any edit to the
  // script that is not matched in the hash table fails here.
  const std::string expected = "'sha256-" + asset_test::sha256_base64(script) + "'";
  EXPECT_EQ(ostrevan::assets::AssetCspHashTable()[0].hashes[0].source, expected);
}

TEST(SplashPageTables, PageCarriesItsTextsAndTheLoginAddress) {
  const std::string page = stored_page();
  for (std::string_view text :
       {std::string_view("No connection"), std::string_view("Try Again"),
        std::string_view("Couldn't reach Ostrevan."),
        std::string_view("Check your internet and try again."),
        std::string_view("<title>Ostrevan</title>"), std::string_view("lang=\"en\""),
        std::string_view("window.__OSTREVAN_LOGIN_URL__"), std::string_view("\xE2\x98\x81")}) {
    EXPECT_NE(page.find(text), std::string::npos) << text;
  }
  // The address must appear inside quotes, as a string literal in the page.
  const std::string login = "\"" + std::string(asset_test::settings::login_page_url) + "\"";
  EXPECT_NE(page.find(login), std::string::npos) << "the page's own copy of the login address";
  EXPECT_EQ(page.find("@OSTREVAN_"), std::string::npos) << "an unsubstituted build setting";
  // Exactly one style placeholder, which the server fills with one nonce per load.
  EXPECT_EQ(count(page, "nonce=\"__STYLE_NONCE__\""), 1u);
}

TEST(SplashPageTables, PageUsesNoInlineHandlersTheServedPolicyWouldBlock) {
  // The script runs by its hash, which switches 'unsafe-inline' off: an onclick= attribute or a
  // javascript: address would silently do nothing.
  const std::string page = stored_page();
  // Inline style attributes are not covered by the style nonce either, so they are excluded too.
  for (std::string_view text : {" onclick=", " onload=", "javascript:", " style=\""}) {
    EXPECT_EQ(page.find(text), std::string::npos) << text;
  }
}

}  // namespace
