// Window and URL patterns of the command grants: shell-style, case-sensitive, whole text.
#include <gtest/gtest.h>

#include <vector>

#include "platform/permissions.h"

namespace {

using platform::WildcardPattern;

// One table row: a pattern, a text tried against it, and whether the pattern must match that text
// in full.
struct Case {
  const char* pattern;
  const char* text;
  bool matches;
};

TEST(WildcardPattern, MatchesTheWholeTextCaseSensitively) {
  // Rules these rows pin down: a leading ! or ^ negates a bracket class, ] first in a class is
  // literal, - last in a class is literal, and a backslash makes the next character literal. In
  // the last pair, "*.example/" cannot match across ".example.evil/", because ".example/" must
  // follow the star literally.
  const std::vector<Case> cases = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "xmain", false},
      {"main", "", false},
      {"", "", true},
      {"*", "", true},
      {"*", "anything at all", true},
      {"main*", "main", true},
      {"main*", "main2", true},
      {"main*", "Main2", false},
      {"*main", "the-main", true},
      {"*main", "main-x", false},
      {"m?in", "main", true},
      {"m?in", "min", false},
      {"m?in", "m\xC3\xA9in", true},  // "?" takes one character, not one byte
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"a*b", "ab", true},
      {"a*b", "abc", false},
      {"a*bc", "abcbc", true},
      {"[mM]ain", "Main", true},
      {"[mM]ain", "wain", false},
      {"[!M]ain", "main", true},
      {"[!M]ain", "Main", false},
      {"[^M]ain", "Main", false},
      {"win[0-9]", "win7", true},
      {"win[0-9]", "wina", false},
      {"win[0-9]", "win10", false},
      {"[]]", "]", true},
      {"[a-]", "-", true},
      {"\\*", "*", true},
      {"\\*", "x", false},
      {"\\?x", "?x", true},
      {"https://*.example/*", "https://a.example/page", true},
      {"https://*.example/*", "https://a.example.evil/page", false},
  };
  // Every row must compile, and text() must return the pattern exactly as written, escapes
  // included.
  for (const auto& c : cases) {
    auto pattern = WildcardPattern::compile(c.pattern);
    ASSERT_TRUE(pattern.ok()) << c.pattern;
    EXPECT_EQ(pattern.value().matches(c.text), c.matches) << c.pattern << " ~ " << c.text;
    EXPECT_EQ(pattern.value().text(), c.pattern);
  }
}

TEST(WildcardPattern, RefusesPatternsThatDoNotCompile) {
  // Each is refused with invalid_input: an unclosed class, a trailing backslash, a reversed range
  // and a negation with no class body.
  for (const char* text : {"[abc", "main\\", "[z-a]", "[!"}) {
    auto pattern = WildcardPattern::compile(text);
    ASSERT_FALSE(pattern.ok()) << text;
    EXPECT_EQ(pattern.error().kind, platform::ErrorKind::invalid_input);
  }
}

}  // namespace
