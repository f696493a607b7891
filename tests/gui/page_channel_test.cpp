// The page channel in the real engine: a local page of the application protocol calls commands
// and gets promises; hosted pages and frames find no channel, and what they forge through DOM
// events, postMessage or a frame on the application protocol never reaches the dispatcher.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "platform/page_commands.h"
#include "platform/services.h"
#include "platform/url.h"

namespace gui_test {
namespace {

using platform::WebviewUrl;
using platform::WindowBuilder;

// Records every call that reaches it. Its grant lets any page of any window through, so only the
// channel stands between a forging page and this record.
class ProbeService final : public platform::Plugin {
 public:
  std::string_view name() const override { return "probe"; }
  platform::Result<void> initialize(const platform::ApplicationHandle& /*app*/) override {
    return platform::success();
  }
  bool has_command(std::string_view command) const override { return command == "record"; }
  platform::Result<nlohmann::json> invoke_command(const platform::ApplicationHandle& /*app*/,
                                                  std::string_view /*command*/,
                                                  const nlohmann::json& args) override {
    std::lock_guard lock(mutex_);
    calls_.push_back(args.value("from", std::string("?")));
    return nlohmann::json("recorded");
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

platform::CommandGrant grant(platform::ExecutionContext context, const char* window) {
  return platform::CommandGrant{
      std::move(context), {platform::WildcardPattern::compile(window).value()}, {}, std::nullopt};
}

// What a page without the channel tries: the channel's own handler, the page helper, the DOM
// event the world script listens for, and postMessage to itself and to its parent.
constexpr const char* FORGE = R"js(
const detail = JSON.stringify({id: 1, cmd: 'plugin:probe|record', args: {from: WHO}});
const found = typeof (window.webkit && window.webkit.messageHandlers &&
                      window.webkit.messageHandlers.ostrevanInvoke) + '.' +
              typeof window.__OSTREVAN_INVOKE__;
try { window.webkit.messageHandlers.ostrevanInvoke.postMessage({url: 'ovapp://localhost/', message: detail}); } catch (_) {}
document.dispatchEvent(new CustomEvent('ostrevan:invoke', {detail}));
window.postMessage(detail, '*');
if (window.parent !== window) {
  window.parent.postMessage(detail, '*');
  try { window.parent.document.dispatchEvent(new CustomEvent('ostrevan:invoke', {detail})); } catch (_) {}
}
)js";

class PageChannelTest : public AppFixture {
 protected:
  void SetUp() override {
    const std::string report = server_.url("/report");
    // The local page: two answers, two refusals, then a record of its own.
    pages_.add("/channel.html", "<!doctype html><script src=\"/channel.js\"></script>");
    pages_.add("/channel.js",
               "const report = (what, value) => fetch('" + report +
                   "?' + what + '=' + encodeURIComponent(value), {mode: 'no-cors'});\n"
                   "const call = (key, args) => window.__OSTREVAN_INVOKE__(key, args).then(\n"
                   "    (value) => 'ok:' + JSON.stringify(value), (error) => 'refused:' + error);\n"
                   "(async () => {\n"
                   "  await report('platform', await call('plugin:os|platform'));\n"
                   "  await report('hostname', await call('plugin:os|hostname'));\n"
                   "  await report('missing', await call('plugin:fs|missing'));\n"
                   "  await report('record', await call('plugin:probe|record', {from: 'local'}));\n"
                   "})();\n");
    // The local page with a frame from another origin; once the frame says it has forged, the
    // page makes its own call, which travels the channel after anything the frame sent.
    pages_.add("/framed.html",
               "<!doctype html><script src=\"/framed.js\"></script>"
               "<iframe src=\"" +
                   other_.url("/frame.html") + "\"></iframe>");
    pages_.add("/framed.js",
               "window.addEventListener('message', (event) => {\n"
               "  if (event.data !== 'forged') return;\n"
               "  window.__OSTREVAN_INVOKE__('plugin:probe|record', {from: 'top'}).then(\n"
               "      () => fetch('" +
                   report +
                   "?top=recorded', {mode: 'no-cors'}));\n"
                   "});\n");
    other_.serve("/frame.html", "<!doctype html><script src=\"/frame.js\"></script>");
    other_.serve("/frame.js",
                 std::string("const WHO = 'frame';") + FORGE + "fetch('" + report +
                     "?frame=' + found, {mode: 'no-cors'})"
                     ".then(() => window.parent.postMessage('forged', '*'));",
                 "text/javascript");
    // A hosted page that forges, and frames a page of the application protocol which would call
    // if it ever loaded there.
    server_.serve("/hosted.html",
                  "<!doctype html><iframe id=\"app\" src=\"ovapp://localhost/probe.html\"></iframe>"
                  "<script src=\"/hosted.js\"></script>");
    server_.serve("/hosted.js",
                  std::string("const WHO = 'hosted';") + FORGE +
                      "document.getElementById('app').src = 'ovapp://localhost/probe.html?again';"
                      "fetch('/report?hosted=' + found);",
                  "text/javascript");
    pages_.add("/probe.html", "<!doctype html><script src=\"/probe.js\"></script>");
    pages_.add("/probe.js", std::string("const WHO = 'app-frame';") + FORGE +
                                "if (window.__OSTREVAN_INVOKE__) "
                                "window.__OSTREVAN_INVOKE__('plugin:probe|record', {from: WHO});"
                                "fetch('" +
                                report + "?probe=loaded', {mode: 'no-cors'});");

    auto probe = std::make_unique<ProbeService>();
    probe_ = probe.get();
    builder_.builder_add_plugin(std::move(probe));
    builder_.builder_add_plugin(platform::os_plugin());
    auto context = pages_.context("default-src 'self'; connect-src 'self' " + server_.origin() +
                                  "; frame-src " + other_.origin());
    context.command_grants["plugin:os|platform"].push_back(grant(platform::LocalContext{}, "main"));
    context.command_grants["plugin:fs|missing"].push_back(grant(platform::LocalContext{}, "main"));
    auto anything = platform::WildcardPattern::compile("*").value();
    context.command_grants["plugin:probe|record"] = {grant(platform::LocalContext{}, "*"),
                                                     grant(platform::RemoteContext{anything}, "*")};
    auto app =
        platform::build_app(std::move(builder_), std::move(context), platform::gtk::make_backend());
    ASSERT_TRUE(app.ok()) << app.error().message;
    app_.emplace(std::move(app.value()));
  }

  TestServer other_;
  ProbeService* probe_ = nullptr;
};

TEST_F(PageChannelTest, TheLocalPageCallsCommandsAndGetsPromises) {
  open(WindowBuilder("main", WebviewUrl::app("channel.html")));
  ASSERT_TRUE(reached("/report?record=")) << testing::PrintToString(server_.requests());
  EXPECT_EQ(server_.find("/report?platform="), "/report?platform=ok%3A%22linux%22");
  EXPECT_EQ(
      server_.find("/report?hostname="),
      "/report?hostname=refused%3ACommand%20plugin%3Aos%7Chostname%20not%20allowed%20by%20ACL");
  EXPECT_EQ(server_.find("/report?missing="),
            "/report?missing=refused%3ACommand%20plugin%3Afs%7Cmissing%20not%20found");
  EXPECT_EQ(server_.find("/report?record="), "/report?record=ok%3A%22recorded%22");
  EXPECT_EQ(probe_->calls(), std::vector<std::string>{"local"});
}

TEST_F(PageChannelTest, AFrameInsideTheLocalPageFindsNoChannelAndForgesNothing) {
  open(WindowBuilder("main", WebviewUrl::app("framed.html")));
  ASSERT_TRUE(reached("/report?top=recorded")) << testing::PrintToString(server_.requests());
  EXPECT_EQ(server_.find("/report?frame="), "/report?frame=undefined.undefined");
  EXPECT_EQ(probe_->calls(), std::vector<std::string>{"top"});
}

TEST_F(PageChannelTest, AHostedPageFindsNoChannelNorReachesItThroughAFrame) {
  auto window = open(WindowBuilder("main", WebviewUrl::external(server_.url("/hosted.html"))));
  ASSERT_TRUE(reached("/report?hosted=")) << testing::PrintToString(server_.requests());
  EXPECT_EQ(server_.find("/report?hosted="), "/report?hosted=undefined.undefined");
  // The local page's call comes through the same channel after anything the hosted page sent.
  auto local = platform::parse_url("ovapp://localhost/channel.html");
  ASSERT_TRUE(local.ok());
  ASSERT_TRUE(window.navigate_webview(local.value()).ok());
  ASSERT_TRUE(reached("/report?record=")) << testing::PrintToString(server_.requests());
  EXPECT_EQ(probe_->calls(), std::vector<std::string>{"local"});
  EXPECT_FALSE(server_.find("/report?probe=")) << "the application protocol loaded in a frame";
}

}  // namespace
}  // namespace gui_test
