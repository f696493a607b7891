/*
 * Tests the navigation policy of the main web view. The policy decides which addresses load, which
 * marketing pages of the app hosts are redirected to a login page, which sign-in pages are handed
 * to the system browser through xdg-open, and which are cancelled outright. One table of cases
 * drives both decide_navigation and allows_frame_navigation, and new-window requests go through
 * the same policy. Redirects are posted and made later, so tests run the loop before checking the
 * main window's operations and the backend's launched commands. SignInOpener carries the
 * activation state that limits how often the browser may be started.
 */
#include "ostrevan/shell/navigation.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "ostrevan/app_page/app_page.h"
#include "ostrevan/settings.h"
#include "platform/asset_server.h"
#include "platform/memory/memory_backend.h"
#include "platform/url.h"
#include "shell_fixture.h"

namespace ostrevan::shell {
namespace {

namespace memory = platform::memory;
using testing::ShellFixture;

std::string str(std::string_view text) {
  return std::string(text);
}
std::string upper(std::string_view text) {
  std::string out(text);
  // Each char is cast to unsigned char before toupper, which is undefined for negative values
  // other than EOF.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

const std::string www = str(settings::www_app_host);
const std::string apex = str(settings::apex_app_host);
const std::string dev = str(settings::dev_app_host);
const std::string idp = str(settings::identity_provider_host);
// A project of the hosted backend, and the backend's bare domain (the suffix without its dot).
const std::string project = "project-one" + str(settings::backend_auth_host_suffix);
// substr(1) drops the suffix's first character, giving the domain without the leading dot.
const std::string backend_domain = str(settings::backend_auth_host_suffix).substr(1);

platform::Url url_of(const std::string& text) {
  auto url = platform::parse_url(text);
  // The streamed message, and so url.error(), is evaluated only when the check fails, when the
  // error is present.
  EXPECT_TRUE(url) << text << ": " << url.error().message;
  // A failed parse still returns a usable URL, so the test can go on after the recorded failure.
  return url ? url.value() : platform::parse_url("about:blank").value();
}

// The redirect's target as the web view is asked to load it.
std::string navigate_to(std::string_view target) {
  // The target is parsed and serialised again, so the expected line uses the same text that as_str
  // gives for the navigation the web view records.
  return "navigate " + url_of(str(target)).as_str();
}

TEST(IsAppHost, AcceptsExactlyTheThreeHostsOfTheHostedApplication) {
  EXPECT_TRUE(app_page::is_app_host(www));
  EXPECT_TRUE(app_page::is_app_host(apex));
  EXPECT_TRUE(app_page::is_app_host(dev));
  // Matching is exact: upper case, a trailing dot, a port, a subdomain, a prefix, a suffix, the
  // empty host, the identity provider and a backend project are all rejected.
  for (const std::string& other : {std::string(), upper(www), www + ".", www + ":443", "x." + apex,
                                   "evil" + apex, apex + ".evil.example", idp, project}) {
    EXPECT_FALSE(app_page::is_app_host(other)) << other;
  }
}

TEST(FirstPathSegment, StripsAllOuterSlashesLowerCasesAndDropsOneHtmlSuffix) {
  // All leading and trailing slashes are stripped and the text up to the next slash is taken. A to
  // Z are lower-cased, then one ".html" suffix is removed. For example, "/Pricing.HTML" becomes
  // "pricing.html" and then "pricing", while ".htm" is kept.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/", ""},
      {"", ""},
      {"///", ""},
      {"/Pricing.HTML", "pricing"},
      {"/home/anything", "home"},
      {"//about//", "about"},
      {"/.html", ""},
      {"/about.html.html", "about.html"},
      {"/index.htm", "index.htm"},
      {"/login.html", "login"},
      {"/%C3%89T%C3%89", "%c3%89t%c3%89"},  // only A to Z are folded; escapes stay as written
      {"/Features/Deep/Path.html", "features"},
  };
  for (const auto& [path, segment] : cases) EXPECT_EQ(first_path_segment(path), segment) << path;
}

// `cancelled`: the web view does not load it and nothing is handed to the opener either.
enum class Outcome { load, login, dev_login, browser, cancelled };

struct NavigationCase {
  std::string name;
  std::string url;
  Outcome outcome;
};

void PrintTo(const NavigationCase& c, std::ostream* os) {
  *os << c.url;
}

std::vector<NavigationCase> navigation_cases() {
  // A marketing redirect needs https on an app host (any letter case, port or fragment) and a
  // marketing first segment, and it beats the sign-in flag. The dev host goes to the dev login
  // page. The flag is key desktop_auth with value exactly 1 after percent-decoding, in any
  // occurrence, over http or https. The identity provider's exact host goes to the browser on any
  // path. The backend goes there only for the case-sensitive path /auth/v1/authorize and paths
  // below it. A non-web scheme on these hosts is cancelled.
  std::vector<NavigationCase> cases = {
      // Marketing pages over https on the app hosts go to the login page of the host's flavour.
      {"www_root", "https://" + www + "/", Outcome::login},
      {"www_without_path", "https://" + www, Outcome::login},
      {"apex_mixed_case_html", "https://" + apex + "/Pricing.HTML", Outcome::login},
      {"dev_deeper_path", "https://" + dev + "/home/anything", Outcome::dev_login},
      {"dev_root", "https://" + dev + "/", Outcome::dev_login},
      {"bare_html_suffix", "https://" + www + "/.html", Outcome::login},
      {"doubled_slashes", "https://" + www + "//contact//", Outcome::login},
      {"explicit_port", "https://" + www + ":8443/pricing", Outcome::login},
      {"upper_case_host", "https://" + upper(apex) + "/about", Outcome::login},
      {"marketing_page_with_fragment", "https://" + www + "/features#top", Outcome::login},
      {"redirect_wins_over_sign_in_flag", "https://" + www + "/?desktop_auth=1", Outcome::login},
      // Not marketing pages: they load.
      {"double_html_suffix", "https://" + apex + "/about.html.html", Outcome::load},
      {"htm_suffix", "https://" + www + "/index.htm", Outcome::load},
      {"login_page", str(settings::login_page_url), Outcome::load},
      {"dev_login_page", str(settings::dev_login_page_url), Outcome::load},
      {"app_page", "https://" + www + "/app/documents/42", Outcome::load},
      {"segment_prefix_only", "https://" + www + "/pricingplans", Outcome::load},
      {"percent_encoded_segment", "https://" + www + "/%70ricing", Outcome::load},
      {"http_marketing_page", "http://" + www + "/pricing", Outcome::load},
      {"wss_marketing_page", "wss://" + www + "/pricing", Outcome::load},
      {"trailing_dot_host", "https://" + www + "./pricing", Outcome::load},
      {"subdomain_of_app_host", "https://x." + apex + "/pricing", Outcome::load},
      // The sign-in flag on an app host sends the page to the system browser.
      {"flag_on_app_page", "https://" + www + "/app?desktop_auth=1", Outcome::browser},
      {"flag_after_other_value", "https://" + apex + "/app?desktop_auth=0&desktop_auth=1",
       Outcome::browser},
      {"flag_percent_encoded", "https://" + www + "/app?desktop%5Fauth=%31", Outcome::browser},
      {"flag_between_empty_pieces", "https://" + dev + "/app?&&next=%2F&desktop_auth=1&",
       Outcome::browser},
      {"flag_over_http", "http://" + www + "/app?desktop_auth=1", Outcome::browser},
      {"flag_on_login_page", "https://" + www + "/login.html?desktop_auth=1", Outcome::browser},
      {"flag_on_non_marketing_html", "https://" + www + "/about.html.html?desktop_auth=1",
       Outcome::browser},
      {"flag_key_case", "https://" + www + "/app?Desktop_Auth=1", Outcome::load},
      {"flag_value_true", "https://" + www + "/app?desktop_auth=true", Outcome::load},
      {"flag_value_with_space", "https://" + www + "/app?desktop_auth=1%20", Outcome::load},
      {"flag_value_with_plus", "https://" + www + "/app?desktop_auth=1+", Outcome::load},
      {"flag_without_value", "https://" + www + "/app?desktop_auth", Outcome::load},
      {"flag_in_fragment", "https://" + www + "/app#desktop_auth=1", Outcome::load},
      {"flag_on_other_site", "https://example.org/app?desktop_auth=1", Outcome::load},
      {"flag_on_lookalike_host", "https://" + www + ".example.org/app?desktop_auth=1",
       Outcome::load},
      // The identity provider: every page, any scheme.
      {"identity_provider_https", "https://" + idp + "/oauth/authorize?client_id=x",
       Outcome::browser},
      {"identity_provider_http_root", "http://" + idp + "/", Outcome::browser},
      {"identity_provider_port", "https://" + idp + ":444/signin", Outcome::browser},
      {"identity_provider_subdomain", "https://login." + idp + "/", Outcome::load},
      // Only web addresses go to the system browser: another scheme would start whatever
      // program handles it.
      {"identity_provider_other_scheme", "vscode://" + idp + "/open?x=1", Outcome::cancelled},
      {"flag_with_file_scheme", "file://" + www + "/etc/passwd?desktop_auth=1", Outcome::cancelled},
      {"flag_with_other_scheme", "ssh://" + www + "/app?desktop_auth=1", Outcome::cancelled},
      // The hosted backend: its authorisation endpoint only.
      {"backend_authorize",
       "https://" + project + "/auth/v1/authorize?provider=github&redirect_to=x", Outcome::browser},
      {"backend_authorize_exact", "https://" + project + "/auth/v1/authorize", Outcome::browser},
      {"backend_authorize_continued", "https://" + project + "/auth/v1/authorize/callback",
       Outcome::browser},
      {"backend_other_path", "https://" + project + "/auth/v1/token?grant_type=pkce",
       Outcome::load},
      {"backend_short_path", "https://" + project + "/auth/v1", Outcome::load},
      {"backend_path_case", "https://" + project + "/AUTH/v1/authorize", Outcome::load},
      {"backend_bare_domain", "https://" + backend_domain + "/auth/v1/authorize", Outcome::load},
      // Everything else.
      {"blank_page", "about:blank", Outcome::load},
      {"data_url", "data:text/html,<p>hello</p>", Outcome::load},
      {"splash_page", str(platform::APP_PROTOCOL_ORIGIN) + "/index.html", Outcome::load},
      {"other_site", "https://example.org/pricing", Outcome::load},
      {"file_url", "file:///tmp/pricing", Outcome::load},
      {"callback_scheme", "ostrevan://auth/callback?code=1", Outcome::load},
  };
  // The ten marketing segments, each written with the .html suffix that first_path_segment
  // removes, all redirect to the login page on the www host.
  for (const char* segment : {"home", "beta", "index", "about", "pricing", "contact", "features",
                              "waitlist", "downloads", "integrations"}) {
    cases.push_back({std::string("segment_") + segment, "https://" + www + "/" + segment + ".html",
                     Outcome::login});
  }
  return cases;
}

class NavigationPolicy : public ShellFixture,
                         public ::testing::WithParamInterface<NavigationCase> {};

TEST_P(NavigationPolicy, AnswersAndActsAsTheRulesSay) {
  const NavigationCase& c = GetParam();
  const platform::Url url = url_of(c.url);

  SignInOpener opener;
  // Returns true only for a navigation the web view should go on with. Redirects and browser
  // starts are side effects checked afterwards.
  const bool loads = decide_navigation(handle(), opener, url);

  EXPECT_EQ(loads, c.outcome == Outcome::load);
  // The redirect never starts inside the decision: the web view is still busy with it.
  EXPECT_EQ(count_operations("navigate"), 0U);

  switch (c.outcome) {
    case Outcome::login:
    case Outcome::dev_login: {
      const std::string expected = navigate_to(
          c.outcome == Outcome::login ? settings::login_page_url : settings::dev_login_page_url);
      // The redirect comes from a posted task, so the loop runs until the first navigate appears.
      // settle then lets any further work show up before the exact comparison.
      ASSERT_TRUE(memory::run_until(handle(), [&] { return count_operations("navigate") > 0; }));
      settle();
      EXPECT_EQ(main_operations(), std::vector<std::string>{expected});
      EXPECT_TRUE(backend().launched_commands().empty());
      break;
    }
    case Outcome::browser:
      settle();
      // Exactly one start, with the URL as as_str writes it, and the main window is not touched.
      EXPECT_EQ(backend().launched_commands(),
                (std::vector<std::vector<std::string>>{{"xdg-open", url.as_str()}}));
      EXPECT_TRUE(main_operations().empty());
      break;
    case Outcome::cancelled:
    case Outcome::load:
      settle();
      EXPECT_TRUE(backend().launched_commands().empty());
      EXPECT_TRUE(main_operations().empty());
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Addresses, NavigationPolicy, ::testing::ValuesIn(navigation_cases()),
                         [](const auto& info) { return info.param.name; });

// A frame may load what the main frame would load, and the question itself takes nothing over.
using FrameNavigationPolicy = NavigationPolicy;

TEST_P(FrameNavigationPolicy, LoadsWhatTheMainFrameWouldLoadAndStartsNothing) {
  const NavigationCase& c = GetParam();
  // The frame check takes only the URL, with no opener or handle, and answers true exactly where
  // the main frame would load.
  EXPECT_EQ(allows_frame_navigation(url_of(c.url)), c.outcome == Outcome::load);
  settle();
  EXPECT_TRUE(backend().launched_commands().empty());
  EXPECT_TRUE(main_operations().empty());
}

INSTANTIATE_TEST_SUITE_P(Addresses, FrameNavigationPolicy, ::testing::ValuesIn(navigation_cases()),
                         [](const auto& info) { return info.param.name; });

struct NewWindowCase {
  std::string name;
  std::string url;
  std::string navigated;  // what the main view is asked to load, if anything
  bool opened;            // handed to the system browser
};

void PrintTo(const NewWindowCase& c, std::ostream* os) {
  *os << c.url;
}

class NewWindowRequest : public ShellFixture,
                         public ::testing::WithParamInterface<NewWindowCase> {};

TEST_P(NewWindowRequest, GoesThroughThePolicyThenToTheMainViewOrTheSystemBrowser) {
  const NewWindowCase& c = GetParam();
  SignInOpener opener;
  // A URL the policy loads goes to the main view, and a marketing page goes to the login page.
  // Other addresses the main view would not load are opened in the system browser, including plain
  // http app pages and other sites.
  handle_new_window_request(handle(), opener, url_of(c.url));
  // Nothing loads inside the engine's callback that asked.
  EXPECT_EQ(count_operations("navigate"), 0U);
  // The load is posted from a worker of the async runtime, which `settle` alone does not wait for
  // when another worker runs its marker first.
  if (!c.navigated.empty()) {
    ASSERT_TRUE(platform::memory::run_until(handle(), [&] { return !main_operations().empty(); }));
  }
  settle();
  const std::vector<std::string> navigated =
      c.navigated.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.navigated};
  EXPECT_EQ(main_operations(), navigated);
  const auto opened =
      c.opened ? std::vector<std::vector<std::string>>{{"xdg-open", url_of(c.url).as_str()}}
               : std::vector<std::vector<std::string>>{};
  EXPECT_EQ(backend().launched_commands(), opened);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, NewWindowRequest,
    ::testing::Values(
        NewWindowCase{"app_page", "https://" + www + "/app/documents/1",
                      navigate_to("https://" + www + "/app/documents/1"), false},
        NewWindowCase{"marketing_page", "https://" + apex + "/pricing",
                      navigate_to(settings::login_page_url), false},
        NewWindowCase{"app_page_over_http", "http://" + www + "/app", "", true},
        NewWindowCase{"other_site", "https://example.org/docs", "", true},
        // Taken over by the policy: opened once, not a second time as an outside link.
        NewWindowCase{"identity_provider", "https://" + idp + "/signin", "", true},
        NewWindowCase{"sign_in_flag", "https://" + www + "/app?desktop_auth=1", "", true}),
    [](const auto& info) { return info.param.name; });

using NavigationSideEffects = ShellFixture;

TEST_F(NavigationSideEffects, RefusedOpenerStillCancelsTheNavigation) {
  // Every launch is refused here, so a refused start leaves launched_commands empty.
  backend().faults().refuse_launch = true;
  SignInOpener opener;
  for (const std::string& text :
       {"https://" + idp + "/signin", "https://" + www + "/app?desktop_auth=1",
        "https://" + project + "/auth/v1/authorize"}) {
    // The navigation is still cancelled, so the sign-in page never loads in the web view.
    EXPECT_FALSE(decide_navigation(handle(), opener, url_of(text))) << text;
  }
  settle();
  EXPECT_TRUE(backend().launched_commands().empty());
  EXPECT_TRUE(main_operations().empty());
}

// A page that keeps sending the window to sign-in pages starts the browser once on its own, then
// once per press of the user, and only for a navigation the engine says the press started.
TEST_F(NavigationSideEffects, EachOpenerStartAfterTheFirstNeedsAPressAndTheEnginesGesture) {
  const std::vector<std::string> signins = {"https://" + idp + "/signin",
                                            "https://" + www + "/app?desktop_auth=1",
                                            "https://" + project + "/auth/v1/authorize"};
  SignInOpener opener;
  std::vector<std::vector<std::string>> expected;
  auto try_all = [&](bool user_gesture) {
    for (const std::string& text : signins) {
      EXPECT_FALSE(decide_navigation(handle(), opener, url_of(text), user_gesture)) << text;
    }
  };
  // Only the first sign-in starts the browser. The two after it in the same run are refused
  // without any user action.
  try_all(false);
  expected.push_back({"xdg-open", url_of(signins[0]).as_str()});
  EXPECT_EQ(backend().launched_commands(), expected) << "the first start needs no action";

  // A press, and navigations the press did not start (a frame's timer): none of them.
  opener.activation.note_user_action();
  // A press alone is not enough: navigations the engine does not mark as user-started start
  // nothing.
  try_all(false);
  EXPECT_EQ(backend().launched_commands(), expected);
  // With the engine's gesture, one press allows exactly one start, so only the first of the three
  // sign-ins is launched again.
  try_all(true);
  expected.push_back({"xdg-open", url_of(signins[0]).as_str()});
  EXPECT_EQ(backend().launched_commands(), expected);

  // Marketing pages need no action and leave the press alone.
  opener.activation.note_user_action();
  // The marketing redirect returns false without using up the press, so the new-window request
  // that follows can still start the browser with it.
  EXPECT_FALSE(decide_navigation(handle(), opener, url_of("https://" + www + "/pricing"), true));
  handle_new_window_request(handle(), opener, url_of(signins[1]));
  expected.push_back({"xdg-open", url_of(signins[1]).as_str()});
  // The press has been used, so these start nothing more.
  try_all(true);
  settle();
  EXPECT_EQ(backend().launched_commands(), expected);
}

TEST_F(NavigationSideEffects, TwoMarketingNavigationsGiveTwoRedirects) {
  SignInOpener opener;
  EXPECT_FALSE(decide_navigation(handle(), opener, url_of("https://" + www + "/pricing")));
  EXPECT_FALSE(decide_navigation(handle(), opener, url_of("https://" + dev + "/")));
  // The loop runs until both redirects have been recorded, in whatever order the two tasks posted
  // them.
  ASSERT_TRUE(memory::run_until(handle(), [&] { return count_operations("navigate") == 2; }));
  settle();
  // The two tasks run on different workers, so the order in which they post back is free.
  auto operations = main_operations();
  std::sort(operations.begin(), operations.end());
  auto expected = std::vector<std::string>{navigate_to(settings::login_page_url),
                                           navigate_to(settings::dev_login_page_url)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(operations, expected);
}

TEST_F(NavigationSideEffects, RedirectFindsNoWindowOnceMainIsGone) {
  SignInOpener opener;
  // The redirect is posted before the window closes, so when it runs it finds no main window and
  // records nothing after the close.
  EXPECT_FALSE(decide_navigation(handle(), opener, url_of("https://" + www + "/")));
  close_main_window();
  settle();
  EXPECT_EQ(main_operations(), std::vector<std::string>{"close"});
}

TEST_F(NavigationSideEffects, NavigateMainWindowLoadsTheTargetInMain) {
  const platform::Url target = url_of(str(settings::login_page_url));
  // navigate_main_window acts at once, so the operation is compared without running the loop.
  navigate_main_window(handle(), target);
  EXPECT_EQ(main_operations(), std::vector<std::string>{"navigate " + target.as_str()});
  close_main_window();
  // With main closed, the call adds nothing, so the last recorded operation stays "close".
  navigate_main_window(handle(), target);
  EXPECT_EQ(main_operations().back(), "close");
}

}  // namespace
}  // namespace ostrevan::shell
