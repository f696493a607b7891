/*
 * Tests EmbeddedAssetProvider over hand-made AssetTables. It covers exact-key lookup, Brotli
 * decoding into a new string on each call, and that a stream which does not decode yields nothing.
 * It also covers the merging of global and per-key CSP hashes and iteration over the stored
 * compressed bytes.
 */
#include <gtest/gtest.h>

#include "asset_test_support.h"

namespace {

using platform::CspHash;
using platform::CspHashKind;

constexpr std::string_view PAGE = "<!DOCTYPE html><title>t</title><p>hello, world</p>";

TEST(EmbeddedAssetProvider, DecompressesEachCallIntoAFreshBuffer) {
  asset_test::AssetTables tables;
  tables.add("/a.html", PAGE);
  const platform::EmbeddedAssetProvider provider = tables.provider();
  std::optional<std::string> first = provider.get_embedded_asset("/a.html");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, PAGE);
  first->assign("changed");
  // Changing the first result does not affect the second lookup, so each call decodes into its own
  // buffer rather than sharing one.
  EXPECT_EQ(provider.get_embedded_asset("/a.html"), std::optional<std::string>(PAGE));
}

TEST(EmbeddedAssetProvider, KeysMatchExactly) {
  asset_test::AssetTables tables;
  tables.add("/a.html", PAGE);
  const platform::EmbeddedAssetProvider provider = tables.provider();
  // Keys are not normalized: a missing leading slash, a different case, a shortened suffix or an
  // extra trailing slash all miss.
  for (std::string_view key : {"a.html", "/a.htm", "/A.html", "/a.html/", "", "/"}) {
    EXPECT_FALSE(provider.get_embedded_asset(key)) << key;
  }
}

TEST(EmbeddedAssetProvider, StreamsThatDoNotDecodeYieldNothing) {
  const std::vector<std::uint8_t> good = asset_test::brotli(PAGE);
  std::vector<std::uint8_t> corrupt = good;
  // Flips every bit of one byte in the middle of an otherwise valid stream.
  corrupt[corrupt.size() / 2] ^= 0xff;
  std::vector<std::uint8_t> truncated(good.begin(), good.end() - 3);
  std::vector<std::uint8_t> trailing = good;
  // A valid stream followed by one extra byte must also fail, so decoding requires the whole input
  // to be used.
  trailing.push_back(0x00);

  asset_test::AssetTables tables;
  tables.add_raw("/corrupt", corrupt);
  tables.add_raw("/truncated", truncated);
  tables.add_raw("/trailing", trailing);
  tables.add_raw("/garbage", {0xde, 0xad, 0xbe, 0xef});
  // An empty stream counts as a failure, not as an empty page.
  tables.add_raw("/empty", {});
  const platform::EmbeddedAssetProvider provider = tables.provider();
  for (std::string_view key : {"/corrupt", "/truncated", "/trailing", "/garbage", "/empty"}) {
    EXPECT_EQ(provider.get_embedded_asset(key), std::nullopt) << key;
  }
}

TEST(EmbeddedAssetProvider, LargeOutputIsDecodedWhole) {
  std::string big;
  // 20000 numbers below 1000003, each followed by a comma, give over a hundred kilobytes of text,
  // and all of it must come back.
  for (int i = 0; i < 20000; ++i) big += std::to_string(i * 7919 % 1000003) + ",";
  asset_test::AssetTables tables;
  tables.add("/big.json", big);
  EXPECT_EQ(tables.provider().get_embedded_asset("/big.json"), std::optional<std::string>(big));
}

TEST(EmbeddedAssetProvider, GlobalHashesComeFirstThenThoseOfTheKey) {
  asset_test::AssetTables tables;
  tables.add("/a.html", PAGE);
  tables.add_global_hash({CspHashKind::style, "'sha256-global'"});
  tables.add_hashes("/a.html",
                    {{CspHashKind::script, "'sha256-a1'"}, {CspHashKind::style, "'sha256-a2'"}});
  const platform::EmbeddedAssetProvider provider = tables.provider();

  // Global hashes come first and apply to every key; the key's own hashes follow in stored order.
  const std::vector<CspHash> a = provider.embedded_asset_csp_hashes("/a.html");
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0].source, "'sha256-global'");
  EXPECT_EQ(a[1].source, "'sha256-a1'");
  EXPECT_EQ(a[1].kind, CspHashKind::script);
  EXPECT_EQ(a[2].source, "'sha256-a2'");

  // A key without entries of its own still gets the global hashes.
  const std::vector<CspHash> other = provider.embedded_asset_csp_hashes("/b.html");
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0].source, "'sha256-global'");
}

TEST(EmbeddedAssetProvider, IteratesStoredCompressedBytes) {
  asset_test::AssetTables tables;
  tables.add("/a.html", PAGE);
  const auto assets = tables.provider().iter_embedded_assets();
  ASSERT_EQ(assets.size(), 1u);
  EXPECT_EQ(assets[0].key, "/a.html");
  // Iteration yields the stored compressed bytes, not decoded text. They are compared with a fresh
  // compression of the same text at the same settings.
  const std::vector<std::uint8_t> expected = asset_test::brotli(PAGE);
  EXPECT_TRUE(std::equal(assets[0].brotli.begin(), assets[0].brotli.end(), expected.begin(),
                         expected.end()));
}

}  // namespace
