/*
 * Tests the policy parser and serializer from assets/csp.h, the find-or-append and add-once
 * helpers used to rewrite served policies, and the check that decides whether a directive may be
 * rewritten. Results are compared as serialized text, so the expected strings show the canonical
 * form parse_policy produces.
 */
#include "assets/csp.h"

#include <gtest/gtest.h>

#include <array>

#include "asset_test_support.h"

namespace {

using platform::csp::Directive;
using platform::csp::parse_policy;
using platform::csp::Policy;
using platform::csp::serialize_policy;

TEST(CspPolicy, ClientPolicyRoundTripsUnchanged) {
  const std::string text = asset_test::client_policy();
  const Policy policy = parse_policy(text);
  // The six directives keep their stored order; index 3 is script-src.
  ASSERT_EQ(policy.size(), 6u);
  EXPECT_EQ(policy[0].name, "default-src");
  EXPECT_EQ(policy[3].name, "script-src");
  EXPECT_EQ(policy[3].sources, (std::vector<std::string>{
                                   "'self'", "'unsafe-inline'",
                                   "https://" + std::string(asset_test::settings::www_app_host)}));
  // The client's text is already canonical, so it comes back byte for byte.
  EXPECT_EQ(serialize_policy(policy), text);
}

TEST(CspPolicy, ParsesLooseTextIntoCanonicalForm) {
  struct Case {
    std::string_view text;
    std::string_view serialized;
  };
  // Directives with no name are dropped and whitespace collapses to single spaces. Trailing
  // semicolons go, and names are lowercased while sources keep their case. A directive with no
  // sources is kept.
  const auto cases = std::to_array<Case>({
      {"", ""},
      {" ; ;; ", ""},
      {"default-src 'self';", "default-src 'self'"},
      {"  img-src\t'self'   data: ;\n style-src https:  ",
       "img-src 'self' data:; style-src https:"},
      {"Script-SRC 'self'", "script-src 'self'"},
      {"upgrade-insecure-requests; img-src *", "upgrade-insecure-requests; img-src *"},
      // Browsers honour only the first of a repeated directive.
      {"script-src 'self'; script-src *", "script-src 'self'"},
  });
  for (const Case& c : cases) {
    EXPECT_EQ(serialize_policy(parse_policy(c.text)), c.serialized) << "policy: " << c.text;
  }
}

TEST(CspPolicy, DirectiveIsFoundOrAppendedAndSourcesAreAddedOnce) {
  Policy policy = parse_policy("default-src 'self'; style-src https:");
  Directive& style = platform::csp::directive(policy, "style-src");
  // "https:" is already listed, so this leaves the directive unchanged.
  platform::csp::add_source_once(style, "https:");
  platform::csp::add_source_once(style, "'self'");
  // The second add of 'self' is ignored.
  platform::csp::add_source_once(style, "'self'");
  // script-src is missing, so an empty directive is appended at the end of the policy.
  Directive& script = platform::csp::directive(policy, "script-src");
  EXPECT_TRUE(script.sources.empty());
  platform::csp::add_source_once(script, "'self'");
  EXPECT_EQ(serialize_policy(policy),
            "default-src 'self'; style-src https: 'self'; script-src 'self'");
}

TEST(CspModificationAllowed, FlagAndListForms) {
  using Setting = platform::DisableCspModification;
  struct Case {
    Setting setting;
    std::string_view directive;
    bool allowed;
  };
  // The setting is a variant. The bool form turns rewriting off for every directive when true. The
  // list form turns it off only for the directives it names, and an empty list turns off none.
  const auto cases = std::to_array<Case>({
      {Setting{false}, "script-src", true},
      {Setting{false}, "style-src", true},
      {Setting{true}, "script-src", false},
      {Setting{true}, "style-src", false},
      {Setting{std::vector<std::string>{}}, "style-src", true},
      {Setting{std::vector<std::string>{"style-src"}}, "style-src", false},
      {Setting{std::vector<std::string>{"style-src"}}, "script-src", true},
  });
  for (const Case& c : cases) {
    EXPECT_EQ(platform::csp_modification_allowed(c.setting, c.directive), c.allowed)
        << c.directive << " with setting index " << c.setting.index();
  }
}

}  // namespace
