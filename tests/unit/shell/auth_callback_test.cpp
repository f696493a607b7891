/*
 * Tests how authentication callback URLs reach the hosted application's page in the main window.
 * They arrive by two roads: a deep-link event carrying a JSON array of URLs, and a second launch
 * whose arguments are handed over by the single-instance protocol. Each test drives an entry point
 * and runs the in-memory backend's loop until idle. It then compares the main window's recorded
 * operations with the expected list: unminimize, show and focus to raise the window, then an
 * isolated-script evaluation that calls the callback function with the URL as one JSON string.
 * Further tests pin down the JSON escaping of that argument, which pages may be handed it, and
 * that the page judged is the one shown when the main thread makes the call.
 */
#include "ostrevan/shell/auth_callback.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "../app_page_call_text.h"
#include "ostrevan/app_page/page_call.h"
#include "ostrevan/app_page/page_call_world_script.h"
#include "ostrevan/settings.h"
#include "ostrevan_test/page_calls.h"
#include "platform/memory/memory_backend.h"
#include "platform/services.h"
#include "services/single_instance_protocol.h"
#include "shell_fixture.h"

namespace ostrevan::shell {
namespace {

namespace memory = platform::memory;
using Operations = std::vector<std::string>;

constexpr std::string_view CALLBACK_FUNCTION = "__ostrevanAuthCallback";
// Every delivered script is SCRIPT_HEAD, then the JSON argument, then SCRIPT_TAIL. For the
// argument "x", the script is SCRIPT_HEAD followed by "x" in quotes and ");".
const std::string SCRIPT_HEAD = page_call_text::app_page_call_head(CALLBACK_FUNCTION);
constexpr std::string_view SCRIPT_TAIL = ");";

// An https page on the www app host, which every fixture test starts on, so by default a callback
// is handed to the page.
const std::string APP_PAGE = "https://" + std::string(settings::www_app_host) + "/app";

// The window `main` showing a page of the hosted application, the only page a callback reaches.
class AppPageFixture : public testing::ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    // If the base setup already failed fatally, stop before writing the URL onto the main window's
    // record.
    if (HasFatalFailure()) return;
    main_record().url = APP_PAGE;
  }
};

// The exact script text expected for one JSON argument, built the same way the page call is
// written.
std::string call_with(std::string_view json_argument) {
  return SCRIPT_HEAD + std::string(json_argument) + std::string(SCRIPT_TAIL);
}

// What one delivered callback leaves on the window: the raising requests, then the call.
Operations delivered(std::string_view json_argument) {
  // Order matters: main_operations is compared as a whole vector, so the raise must come before
  // the evaluation.
  return {"unminimize", "show", "focus", "evaluate_isolated_script " + call_with(json_argument)};
}

// Joins expected sequences in the given order, for tests where a raise or several deliveries come
// one after another.
Operations concat(std::initializer_list<Operations> parts) {
  Operations all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The raise alone is what the window gets when nothing is handed to the page: a second launch
// without a callback, or a page that may not receive one.
const Operations raised = {"unminimize", "show", "focus"};

// The argument of a recorded page call, read back as the page's JavaScript would read it.
std::string argument_of(const std::string& script) {
  // If the script cannot be read back, the failure is reported with the script, and an empty
  // string is returned so the caller's comparison also fails.
  const auto argument = ostrevan_test::page_call_argument(script, CALLBACK_FUNCTION);
  EXPECT_TRUE(argument) << script;
  return argument ? argument->get<std::string>() : std::string();
}

// The world script is followed by an argument list: a JSON array of origins, the function name as
// a JSON string, and the argument text inserted as given ("1" stays a number).
TEST(PageCallScript, AnOriginCheckedCallHandsTheWorldScriptTheOriginsTheNameAndTheArgument) {
  const std::string world(scripts::page_call_world_script);
  EXPECT_EQ(app_page::origin_checked_call_script({"https://a.test", "https://b.test:8443"}, "f",
                                                 R"("x")"),
            world + R"((["https://a.test","https://b.test:8443"],"f","x");)");
  EXPECT_EQ(app_page::origin_checked_call_script({}, "f", "1"), world + R"(([],"f",1);)");
  // A text the writer refuses matches no origin and names no function.
  EXPECT_EQ(app_page::origin_checked_call_script({"https://a.test\xff"}, "f\xff", "1"),
            world + "([null],null,1);");
  // This ties the fixed SCRIPT_HEAD used throughout the file to the writer that produces it.
  EXPECT_EQ(app_page::app_page_call_script("__ostrevanAuthCallback", R"("x")"),
            SCRIPT_HEAD + R"("x");)");
}

// name becomes the test-name suffix through the instantiation lambda, payload is the raw event
// text, and operations is the full expected record of the main window.
struct PayloadCase {
  std::string name;
  std::string payload;
  Operations operations;
};

// gtest prints this when a case fails, so the failure shows the raw payload rather than the whole
// struct.
void PrintTo(const PayloadCase& c, std::ostream* os) {
  *os << c.payload;
}

std::vector<PayloadCase> payload_cases() {
  const std::string cb = "ostrevan://auth/callback?code=abc&state=xyz";
  const std::string quoted = "\"" + cb + "\"";
  return {
      {"one_callback", "[" + quoted + "]", delivered(quoted)},
      {"surrounding_whitespace", " \t\r\n[ " + quoted + " ]\n\t ", delivered(quoted)},
      {"empty_array", "[]", {}},
      {"empty_array_with_whitespace", " [ ] ", {}},
      {"two_callbacks_in_order", R"(["ostrevan://first","ostrevan://second?x=1"])",
       concat({delivered(R"("ostrevan://first")"), delivered(R"("ostrevan://second?x=1")")})},
      {"other_scheme_then_callback", R"(["https://example.org/cb","ostrevan://second"])",
       delivered(R"("ostrevan://second")")},
      {"capital_scheme_lower_cased", R"(["OSTREVAN://auth/cb?code=Q"])",
       delivered(R"("ostrevan://auth/cb?code=Q")")},
      {"json_escapes_in_element", R"(["ostrevan://cb?s=\u0041\/b"])",
       delivered(R"("ostrevan://cb?s=A/b")")},
      // Invalid payloads: nothing at all, not even the valid elements.
      {"not_json", "ostrevan://auth/callback", {}},
      {"empty_text", "", {}},
      {"object", R"({"url":"ostrevan://cb"})", {}},
      {"bare_string", R"("ostrevan://cb")", {}},
      {"null", "null", {}},
      {"nested_array", R"([["ostrevan://cb"]])", {}},
      {"number_element", R"(["ostrevan://cb",1])", {}},
      {"null_element", R"(["ostrevan://cb",null])", {}},
      {"not_a_url_element", R"(["ostrevan://cb","not a url"])", {}},
      {"relative_reference", R"(["ostrevan://cb","/auth/callback"])", {}},
      {"invalid_utf8_element", "[\"ostrevan://cb\xff\"]", {}},
      {"trailing_comma", R"(["ostrevan://cb",])", {}},
      {"trailing_text", R"(["ostrevan://cb"] x)", {}},
      {"second_array", R"(["ostrevan://cb"][])", {}},
      {"unclosed_array", R"(["ostrevan://cb")", {}},
      {"byte_order_mark", "\xEF\xBB\xBF[\"ostrevan://cb\"]", {}},
      {"form_feed_is_not_whitespace", "\f[\"ostrevan://cb\"]", {}},
  };
}

class DeepLinkPayload : public AppPageFixture, public ::testing::WithParamInterface<PayloadCase> {};

TEST_P(DeepLinkPayload, DeliversEachValidUrlOrNothing) {
  // The loop runs until idle before the comparison, so that any request the handler queued has
  // reached the window.
  handle_deep_link_event(handle(), GetParam().payload);
  memory::run_until_idle(handle());
  EXPECT_EQ(main_operations(), GetParam().operations);
}

INSTANTIATE_TEST_SUITE_P(Payloads, DeepLinkPayload, ::testing::ValuesIn(payload_cases()),
                         [](const auto& info) { return info.param.name; });

using DeepLinkEvent = AppPageFixture;

// Goes through the platform's own deep-link service rather than calling the handler directly,
// checking that the event payload it produces is one the handler accepts.
TEST_F(DeepLinkEvent, ServiceEventReachesThePageThroughTheListener) {
  (void)handle().listen_event(
      std::string(platform::DEEP_LINK_EVENT),
      [app = handle()](const std::string& payload) { handle_deep_link_event(app, payload); });
  ASSERT_TRUE(platform::deep_link_open_urls(handle(), {"ostrevan://auth/callback?code=1"}));
  memory::run_until_idle(handle());
  EXPECT_EQ(main_operations(), delivered(R"("ostrevan://auth/callback?code=1")"));
}

TEST_F(DeepLinkEvent, NothingHappensWithoutMainWindow) {
  // Closing the window records "close" on its record, so an expected list of only "close" shows
  // the callback added nothing afterwards.
  close_main_window();
  handle_deep_link_event(handle(), R"(["ostrevan://auth/callback"])");
  memory::run_until_idle(handle());
  EXPECT_EQ(main_operations(), Operations{"close"});
}

TEST_F(DeepLinkEvent, FailedScriptDoesNotStopTheNextCallback) {
  // Every evaluation fails here, yet both deliveries are still recorded in full: a failed call on
  // the first URL does not end the loop over the array.
  backend().faults().fail_evaluate_script = true;
  handle_deep_link_event(handle(), R"(["ostrevan://a","ostrevan://b"])");
  memory::run_until_idle(handle());
  EXPECT_EQ(main_operations(),
            concat({delivered(R"("ostrevan://a")"), delivered(R"("ostrevan://b")")}));
}

// args is the argument vector of the second launch, program name included. operations is the
// expected record of the main window.
struct LaunchCase {
  std::string name;
  std::vector<std::string> args;
  Operations operations;
};

void PrintTo(const LaunchCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.args);
}

// Every second launch raises the window, even with no arguments. An argument counts as a callback
// only if it begins with the exact lower-case prefix, unlike the deep-link road, which lower-cases
// the scheme. The program name is checked too. Only the first callback is delivered, passed on as
// received with no decoding of %zz or spaces, and the bare prefix counts. A delivery repeats the
// raise, so the window sees the raise twice.
std::vector<LaunchCase> launch_cases() {
  return {
      {"no_arguments", {}, raised},
      {"no_callback_argument",
       {"/usr/bin/ostrevan-desktop", "--flag", "https://example.org/"},
       raised},
      {"capital_scheme_not_delivered", {"ostrevan-desktop", "OSTREVAN://auth/callback"}, raised},
      {"prefix_not_at_start",
       {"ostrevan-desktop", " ostrevan://auth/callback", "x-ostrevan://a"},
       raised},
      {"shorter_than_prefix", {"ostrevan-desktop", "ostrevan:/", "ostrevan:"}, raised},
      {"callback_delivered_as_received",
       {"ostrevan-desktop", "ostrevan://Auth/CB?code=%zz&x=1 2"},
       concat({raised, delivered(R"("ostrevan://Auth/CB?code=%zz&x=1 2")")})},
      {"first_of_two_callbacks",
       {"ostrevan-desktop", "ostrevan://first", "ostrevan://second"},
       concat({raised, delivered(R"("ostrevan://first")")})},
      {"callback_as_program_name",
       {"ostrevan://first"},
       concat({raised, delivered(R"("ostrevan://first")")})},
      {"exactly_the_prefix",
       {"ostrevan-desktop", "ostrevan://"},
       concat({raised, delivered(R"("ostrevan://")")})},
  };
}

class SecondLaunch : public AppPageFixture, public ::testing::WithParamInterface<LaunchCase> {};

TEST_P(SecondLaunch, RaisesTheWindowAndDeliversTheFirstCallback) {
  // The working directory is passed along, but none of these expected records depends on it.
  handle_second_instance(handle(), GetParam().args, "/home/someone");
  memory::run_until_idle(handle());
  EXPECT_EQ(main_operations(), GetParam().operations);
}

INSTANTIATE_TEST_SUITE_P(Arguments, SecondLaunch, ::testing::ValuesIn(launch_cases()),
                         [](const auto& info) { return info.param.name; });

using SecondLaunchRoad = AppPageFixture;

// Each argument holds quotes, backslashes, line breaks or text that tries to close the string
// literal and start a new statement. Each must come back unchanged when the script is read as
// JSON.
TEST_F(SecondLaunchRoad, ScriptSyntaxCharactersReachThePageUnchanged) {
  for (const std::string& arg :
       {std::string("ostrevan://cb?state=\"a\"&x=1"), std::string("ostrevan://cb?p=a\\b\\"),
        std::string("ostrevan://cb?p=line\nbreak\r\n"),
        std::string("ostrevan://cb?p=\");alert(1);//"),
        std::string("ostrevan://cb?p=\\\");alert(1);//")}) {
    // Cleared for each argument so that exactly one script is recorded per launch.
    main_record().operations.clear();
    main_record().isolated_scripts.clear();
    handle_second_instance(handle(), {"ostrevan-desktop", arg}, "/");
    memory::run_until_idle(handle());
    ASSERT_EQ(main_record().isolated_scripts.size(), 1U) << arg;
    const std::string& script = main_record().isolated_scripts.front();
    EXPECT_EQ(argument_of(script), arg);
    // A raw line break would end the statement in the middle of the string literal.
    ASSERT_TRUE(script.starts_with(SCRIPT_HEAD));
    // The search starts after the head, so only the argument and tail are checked for raw CR or
    // LF.
    EXPECT_EQ(script.find_first_of("\r\n", SCRIPT_HEAD.size()), std::string::npos) << script;
  }
}

// Story: a launch too long to hand over whole kept "OSTREVAN://..." or "ostrevan:open", which the
// running copy does not deliver, and dropped the callback it does.
TEST_F(SecondLaunchRoad, ATrimmedLaunchKeepsTheCallbackThisRoadDelivers) {
  // The first three arguments are forms this road does not deliver: a capital scheme, and two that
  // are shorter than the prefix. The only deliverable callback comes last, after 2500 fillers of
  // 30 characters each (75000 bytes in all).
  const std::string callback = "ostrevan://auth/callback?code=kept";
  std::vector<std::string> args = {"ostrevan-desktop", "OSTREVAN://auth/callback?code=capital",
                                   "ostrevan:open", "ostrevan:/auth"};
  // In pieces shorter than the callback, so no room is left for it unless it is kept first.
  args.insert(args.end(), 2500, std::string(30, 'x'));
  args.push_back(callback);
  // is_auth_callback tells the fitter which argument to keep when it must drop some. The fitted
  // message is then handed to the same handler the launch road uses.
  const auto fitted = platform::single_instance::fit_launch_message({args, "/"}, &is_auth_callback);
  // dropped above zero proves the message really was trimmed, so the test exercises the keeping
  // rule and not a launch that fit whole.
  ASSERT_GT(fitted.dropped, 0U) << "the launch must be one that is trimmed";
  handle_second_instance(handle(), fitted.message.args, fitted.message.cwd);
  memory::run_until_idle(handle());
  EXPECT_EQ(main_operations(), concat({raised, delivered("\"" + callback + "\"")}));
}

// With the window closed, the launch neither raises nor delivers, so only the close is recorded.
TEST_F(SecondLaunchRoad, NothingHappensWithoutMainWindow) {
  close_main_window();
  handle_second_instance(handle(), {"ostrevan-desktop", "ostrevan://auth/callback"}, "/");
  memory::run_until_idle(handle());
  EXPECT_EQ(main_operations(), Operations{"close"});
}

TEST_F(SecondLaunchRoad, FromAWorkerThreadTheRequestsArriveInOrderOnTheMainThread) {
  // The promise tells the test when the worker has finished. The five-second wait turns a hung
  // worker into a failure instead of a blocked test.
  std::promise<void> finished;
  auto done = finished.get_future();
  ASSERT_TRUE(handle().spawn_async_task([app = handle(), &finished] {
    handle_second_instance(app, {"ostrevan-desktop", "ostrevan://auth/callback?code=w"}, "/");
    finished.set_value();
  }));
  ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // The worker only queued its requests; the window sees them when the main thread runs them.
  EXPECT_TRUE(main_operations().empty());
  memory::run_until_idle(handle());
  // Once the loop runs, the worker's requests arrive in the same order as a call made on the main
  // thread.
  EXPECT_EQ(main_operations(), concat({raised, delivered(R"("ostrevan://auth/callback?code=w")")}));
}

struct EscapeCase {
  std::string name;
  std::string text;      // after the prefix
  std::string argument;  // the JSON text after the prefix, without the closing quotation mark
};

void PrintTo(const EscapeCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.text);
}

std::vector<EscapeCase> escape_cases() {
  return {
      {"quotation_mark", "a\"b", R"(a\"b)"},
      {"reverse_solidus", "a\\b", R"(a\\b)"},
      {"short_escapes", "\b\t\n\f\r", R"(\b\t\n\f\r)"},
      {"nul", std::string("a\0b", 3), R"(a\u0000b)"},
      {"other_controls_lower_case_hex", "\x01\x0b\x0e\x1b\x1f",
       R"(\u0001\u000b\u000e\u001b\u001f)"},
      {"delete_unchanged", "\x7f", "\x7f"},
      {"line_and_paragraph_separators_unchanged", "\xE2\x80\xA8|\xE2\x80\xA9",
       "\xE2\x80\xA8|\xE2\x80\xA9"},
      {"non_ascii_unchanged", "caf\xC3\xA9/\xE6\x97\xA5/\xF0\x9F\x94\x91",
       "caf\xC3\xA9/\xE6\x97\xA5/\xF0\x9F\x94\x91"},
      {"script_text_unchanged", "</script><script>alert(1)</script>",
       "</script><script>alert(1)</script>"},
      {"solidus_and_quote_mark_unchanged", "a/b'c`d", "a/b'c`d"},
  };
}

class PageCallEscaping : public AppPageFixture, public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(PageCallEscaping, WritesTheTextAsOneJsonStringLiteral) {
  const std::string text = "ostrevan://cb?p=" + GetParam().text;
  // deliver_auth_callback acts on the window directly, so its operations are compared without
  // running the loop.
  deliver_auth_callback(main_window(), text);
  const std::string argument = "\"ostrevan://cb?p=" + GetParam().argument + "\"";
  EXPECT_EQ(main_operations(), delivered(argument));
  ASSERT_EQ(main_record().isolated_scripts.size(), 1U);
  // Reading the recorded script back as JSON must give the original text, so the escaping can be
  // decoded without loss.
  EXPECT_EQ(argument_of(main_record().isolated_scripts.front()), text);
}

INSTANTIATE_TEST_SUITE_P(Texts, PageCallEscaping, ::testing::ValuesIn(escape_cases()),
                         [](const auto& info) { return info.param.name; });

using DeliverAuthCallback = AppPageFixture;

// Text with invalid UTF-8 still raises the window and makes the call, but the argument becomes the
// empty JSON string. The deep-link road instead drops the whole payload.
TEST_F(DeliverAuthCallback, InvalidUtf8IsPassedAsTheEmptyString) {
  for (const std::string& text :
       {std::string("ostrevan://cb?p=\xff"), std::string("ostrevan://\xC3"),
        std::string("ostrevan://\xED\xA0\x80")}) {
    main_record().operations.clear();
    deliver_auth_callback(main_window(), text);
    EXPECT_EQ(main_operations(), delivered(R"("")")) << ::testing::PrintToString(text);
  }
}

// Without the exact lower-case prefix at the start, nothing at all is recorded, not even a raise.
// The empty text, a prefix cut short, other letter cases, a leading space and the prefix inside
// another URL all count as missing it.
TEST_F(DeliverAuthCallback, TextWithoutThePrefixIsIgnoredWithoutRaisingTheWindow) {
  for (const char* text : {"", "ostrevan", "ostrevan:/", "ostrevan:/x/y/z", "Ostrevan://cb",
                           "OSTREVAN://cb", " ostrevan://cb", "https://example.org/ostrevan://"}) {
    deliver_auth_callback(main_window(), text);
  }
  EXPECT_TRUE(main_operations().empty());
}

// Which pages a callback reaches: https pages of the app's own hosts only. Every other page is
// raised and handed nothing, as a page that is not there at all.
TEST_F(DeliverAuthCallback, OnlyAnHttpsPageOfTheAppsOwnHostsIsHandedTheCallback) {
  const std::string www(settings::www_app_host);
  struct Case {
    std::optional<std::string> page;
    bool handed;
  };
  // The three app hosts over https are handed the callback whatever the path or query. Lookalikes
  // are not: the host as the first label of another domain, the host inside a path, plain http, a
  // custom scheme, about:blank, or no page at all.
  const auto cases = std::to_array<Case>({
      {APP_PAGE, true},
      {"https://" + std::string(settings::apex_app_host) + "/", true},
      {"https://" + std::string(settings::dev_app_host) + "/app?x=1", true},
      {"https://evil.example/app?desktop_auth=1", false},
      {"https://" + www + ".evil.example/", false},
      {"https://evil.example/" + www, false},
      {"http://" + www + "/app", false},
      {"ovapp://localhost/index.html", false},
      {"about:blank", false},
      {std::nullopt, false},
  });
  for (const Case& c : cases) {
    // An empty optional leaves the window with no page URL.
    main_record().url = c.page;
    main_record().operations.clear();
    deliver_auth_callback(main_window(), "ostrevan://auth/callback?code=1");
    // A page that is not handed the callback still gets the raise.
    EXPECT_EQ(main_operations(),
              c.handed ? delivered(R"("ostrevan://auth/callback?code=1")") : raised)
        << c.page.value_or("no page");
  }
}

// A callback from the single-instance worker is judged by the page the main thread finds when it
// makes the call, not by the page of the moment it arrived.
TEST_F(SecondLaunchRoad, ThePageJudgedIsThePageShownWhenTheCallIsMade) {
  struct Case {
    std::string at_arrival;
    std::string at_call;
    bool handed;
  };
  // The first case moves from the app page to another site before the call, the second does the
  // reverse. Only the page at call time decides.
  const auto cases = std::to_array<Case>({
      {APP_PAGE, "https://evil.example/", false},
      {"https://evil.example/", APP_PAGE, true},
  });
  for (const Case& c : cases) {
    main_record().url = c.at_arrival;
    main_record().operations.clear();
    std::promise<void> finished;
    auto done = finished.get_future();
    ASSERT_TRUE(handle().spawn_async_task([app = handle(), &finished] {
      handle_second_instance(app, {"ostrevan-desktop", "ostrevan://auth/callback?code=r"}, "/");
      finished.set_value();
    }));
    ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // Changed after the worker has finished but before the loop runs, which is the moment the
    // queued call is judged.
    main_record().url = c.at_call;
    memory::run_until_idle(handle());
    // The launch raises once on its own, and the callback raises again whether or not it is handed
    // over, so the record starts with two raises.
    EXPECT_EQ(
        main_operations(),
        concat({raised, c.handed ? delivered(R"("ostrevan://auth/callback?code=r")") : raised}))
        << c.at_arrival << " then " << c.at_call;
  }
}

// The client's own navigation away from the app page takes effect when the new page commits, a
// later turn of the loop: until then the app page is still the one that gets the call.
TEST_F(DeliverAuthCallback, APageNavigatedAwayIsHandedNothingOnceTheNewPageCommits) {
  auto away = platform::parse_url("https://evil.example/");
  ASSERT_TRUE(away);
  // The navigation is only recorded here. The window's URL stays on the app page until the loop
  // commits it.
  ASSERT_TRUE(main_window().navigate_webview(away.value()));
  // Delivered before the commit, so the app page is still current and receives the call.
  deliver_auth_callback(main_window(), "ostrevan://a");
  memory::run_until_idle(handle());
  ASSERT_EQ(main_record().url, "https://evil.example/");
  // After the commit, the page is another site, so this callback only raises the window.
  deliver_auth_callback(main_window(), "ostrevan://b");
  EXPECT_EQ(main_operations(),
            concat({{"navigate https://evil.example/"}, delivered(R"("ostrevan://a")"), raised}));
}

}  // namespace
}  // namespace ostrevan::shell
