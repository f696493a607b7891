// The web view of a backend window in the real engine: the application protocol and its policy,
// start-up scripts, the navigation hook and scripts evaluated from native code.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "core/app_core.h"
#include "ostrevan_test/temp_dir.h"
#include "platform/url.h"

namespace gui_test {
namespace {

using platform::WebviewUrl;
using platform::WindowBuilder;

// Each inline script appends its own tag to window.__ran, so the report can tell which of the two
// ran; index.html lists a hash for kHashed only, and kUnlisted is the same shape with different
// text.
constexpr const char* kHashed = "window.__ran = (window.__ran || []).concat('hashed');";
constexpr const char* kUnlisted = "window.__ran = (window.__ran || []).concat('unlisted');";

// Each page here is registered with its list of inline-script hashes and ends by loading
// /report.js, which sends the page path and the tags in window.__ran, joined by dots, to the
// report URL.
class AppProtocolTest : public AppFixture {
 protected:
  void SetUp() override {
    // The tags are joined by dots, so running both inline scripts gives ran=hashed.unlisted and
    // running neither gives an empty ran=, because [].join('.') is "".
    const std::string report =
        "fetch('" + report_url() +
        "?page=' + location.pathname + '&ran=' + (window.__ran || []).join('.'));";
    // The third argument is the allowed hash list, holding only the hash of kHashed; kUnlisted has
    // no entry.
    pages_.add("/index.html",
               std::string("<!doctype html><title>csp</title><script>") + kHashed +
                   "</script><script>" + kUnlisted +
                   "</script><script src=\"/report.js\"></script>",
               {script_hash(kHashed)});
    // The stored hash is of a slightly different text, as if the page changed after hashing.
    pages_.add("/stale.html",
               std::string("<!doctype html><title>stale</title><script>") + kHashed +
                   "</script><script src=\"/report.js\"></script>",
               {script_hash(std::string(kHashed) + " ")});
    // report.js is registered with no hash list and is loaded by src, and the tests below rely on
    // it reporting on every page.
    pages_.add("/report.js", report);
    // All pages are registered before start(), and each test only opens windows on them.
    start();
  }
};

// Exactly ran=hashed is expected: the hashed inline script and the external report.js run, and the
// unlisted inline script does not.
TEST_F(AppProtocolTest, ServesThePageUnderItsPolicyOnlyTheHashedInlineScriptRuns) {
  auto window = open(WindowBuilder("main", WebviewUrl::app("index.html")));
  // The report request is awaited first so find() reads one that has arrived; find() takes the
  // prefix and is compared against the whole path, ran= value included.
  ASSERT_TRUE(reached("/report?page=/index.html"));
  EXPECT_EQ(server_.find("/report?page=/index.html"), "/report?page=/index.html&ran=hashed");
  auto url = window.current_url();
  ASSERT_TRUE(url.ok());
  // An app page's address uses the ovapp scheme with localhost as host, followed by the page path.
  EXPECT_EQ(url.value(), "ovapp://localhost/index.html");
}

// The hashed text differs from the inline script only by one trailing space, and that is enough
// for ran= to stay empty.
TEST_F(AppProtocolTest, RefusesAnInlineScriptWhoseHashDoesNotMatch) {
  auto window = open(WindowBuilder("main", WebviewUrl::app("stale.html")));
  ASSERT_TRUE(reached("/report?page=/stale.html"));
  EXPECT_EQ(server_.find("/report?page=/stale.html"), "/report?page=/stale.html&ran=");
}

// Reports, from the top document and from its iframe, which start-up scripts ran before the
// page's own script.
class StartupScriptTest : public AppFixture {
 protected:
  // The probe compares window with window.top to tell top from frame, sends location.protocol as
  // the scheme, the start-up scripts' order, or 'none' if none ran, and whether window.__all is
  // exactly true.
  void SetUp() override {
    const std::string probe =
        "fetch('" + report_url() +
        "?where=' + (window === window.top ? 'top' : 'frame') + '&scheme=' + "
        "location.protocol + '&order=' + (window.__order || ['none']).join('.') "
        "+ '&all=' + (window.__all === true));";
    // The same page, frame and probe are served both as app pages and over HTTP, so one probe
    // shows the difference through its scheme alone.
    const std::string page =
        R"(<!doctype html><iframe src="/frame.html"></iframe><script src="/probe.js"></script>)";
    const std::string frame = "<!doctype html><script src=\"/probe.js\"></script>";
    pages_.add("/scripts.html", page);
    pages_.add("/frame.html", frame);
    pages_.add("/probe.js", probe);
    // Over HTTP the top page is /page.html, but frame.html and probe.js keep the same relative
    // paths, so they resolve under whichever origin the page came from.
    server_.serve("/page.html", page);
    server_.serve("/frame.html", frame);
    server_.serve("/probe.js", probe, "text/javascript");
    start();
  }

  // Two start-up scripts are added in the order us1, us2; a probe reporting order=us1.us2 shows
  // that both ran, in that order, before the page's own script.
  WindowBuilder builder(WebviewUrl url) {
    WindowBuilder builder("main", std::move(url));
    builder.add_initialization_script("window.__order = (window.__order || []).concat('us1');");
    builder.add_initialization_script("window.__order = (window.__order || []).concat('us2');");
    return builder;
  }
};

// In both schemes the top frame must see us1.us2 and the iframe none; all=false throughout because
// nothing here sets __all.
TEST_F(StartupScriptTest, RunInOrderBeforeThePageInTheTopFrameOnlyOnAppAndHttpPages) {
  auto config_builder = builder(WebviewUrl::app("scripts.html"));
  auto window = open(std::move(config_builder));
  ASSERT_TRUE(reached("/report?where=top&scheme=ovapp:"));
  ASSERT_TRUE(reached("/report?where=frame&scheme=ovapp:"));
  // The HTTP address is parsed and checked before it is used, so a bad address fails here rather
  // than in the navigation.
  auto http = platform::parse_url(server_.url("/page.html"));
  ASSERT_TRUE(http.ok());
  ASSERT_TRUE(window.navigate_webview(http.value()).ok());
  ASSERT_TRUE(reached("/report?where=top&scheme=http:"));
  ASSERT_TRUE(reached("/report?where=frame&scheme=http:"));
  // SCOPED_TRACE labels any failure inside the loop with the scheme being checked.
  for (const char* scheme : {"ovapp:", "http:"}) {
    SCOPED_TRACE(scheme);
    const std::string prefix = std::string("&scheme=") + scheme;
    EXPECT_EQ(server_.find("/report?where=top" + prefix),
              "/report?where=top" + prefix + "&order=us1.us2&all=false");
    EXPECT_EQ(server_.find("/report?where=frame" + prefix),
              "/report?where=frame" + prefix + "&order=none&all=false");
  }
}

TEST_F(StartupScriptTest, AScriptForAllFramesAlsoRunsInTheIframe) {
  // take_config takes the finished configuration, us1 and us2 included, so one more script can be
  // added that the builder has no way to make.
  platform::WindowConfig config = builder(WebviewUrl::app("scripts.html")).take_config();
  // This script has its second field false, unlike the builder's scripts, and the checks below
  // expect it to run in the iframe as well as the top frame.
  config.scripts.push_back({"window.__all = true;", false});
  // The window builder only makes top-frame scripts; the all-frames form is the backend's.
  auto window = platform::backend_of(app()).create_window(
      app(), {config,
              platform::backend::initial_uri(config.url),
              platform::backend::initial_origin(config.url),
              nullptr,
              {},
              std::nullopt});
  ASSERT_TRUE(window.ok()) << window.error().message;
  ASSERT_TRUE(reached("/report?where=frame&scheme=ovapp:"));
  ASSERT_TRUE(reached("/report?where=top&scheme=ovapp:"));
  // The iframe sees all=true but still order=none: only the added script reaches it, and the
  // builder's scripts stay in the top frame.
  EXPECT_EQ(server_.find("/report?where=frame"),
            "/report?where=frame&scheme=ovapp:&order=none&all=true");
  EXPECT_EQ(server_.find("/report?where=top"),
            "/report?where=top&scheme=ovapp:&order=us1.us2&all=true");
}

// The hook tests record every path the navigation hook is asked about and every URL passed to the
// new-window hook, so the checks can compare what the engine asked with what the server saw.
class NavigationTest : public AppFixture {
 protected:
  void SetUp() override {
    // The page asks for /blocked at once, then, in a timeout, tries a popup and goes to /opened;
    // since /blocked is refused, the page stays in place to run the timeout.
    server_.serve("/nav.html",
                  // A script's window.open without a user gesture is dropped by the engine, and
                  // nobody is asked about it.
                  "<!doctype html><script>location.assign('/blocked'); setTimeout(() => {"
                  " window.open('/popup'); location.assign('/opened'); }, 0);</script>");
    server_.serve("/opened", "<!doctype html><title>opened</title>");
    // eval.html fetches /ready, so the test knows the page has loaded before it evaluates a script
    // in it.
    server_.serve("/eval.html",
                  "<!doctype html><title>Eval</title><script>fetch('/ready');</script>");
    start();
  }

  std::vector<std::string> asked_;
  std::vector<std::string> new_windows_;
};

TEST_F(NavigationTest, TheHookCancelsAndAllowsNavigationsScriptsOpenNoWindow) {
  WindowBuilder builder("main", WebviewUrl::external(server_.url("/nav.html")));
  builder.on_navigation([this](const platform::Url& url) {
    const std::string path(platform::url_path(url));
    asked_.push_back(path);
    return path != "/blocked";
  });
  builder.on_new_window([this](const platform::Url& url) { new_windows_.push_back(url.as_str()); });
  auto window = open(std::move(builder));
  // On failure the message shows which paths the hook was asked about and which requests the
  // server received.
  ASSERT_TRUE(reached("/opened")) << testing::PrintToString(asked_)
                                  << testing::PrintToString(server_.requests());
  // No request for /blocked shows the refusal came before any load; no /popup request, together
  // with the empty new_windows_, shows the popup never opened.
  EXPECT_FALSE(server_.find("/blocked"));
  EXPECT_FALSE(server_.find("/popup"));
  // The hook is asked exactly three times, in order, starting with the window's own first load.
  EXPECT_EQ(asked_, (std::vector<std::string>{"/nav.html", "/blocked", "/opened"}));
  EXPECT_EQ(new_windows_, std::vector<std::string>{});
  // The current URL is polled until it equals the full server address of /opened.
  ASSERT_TRUE(pump_until([&] {
    auto url = window.current_url();
    return url.ok() && url.value() == server_.url("/opened");
  }));
}

TEST_F(NavigationTest, EvaluatedScriptReachesThePage) {
  auto window = open(WindowBuilder("main", WebviewUrl::external(server_.url("/eval.html"))));
  ASSERT_TRUE(reached("/ready"));
  // The report carries document.title, so title=Eval proves the script ran inside the loaded page;
  // /ready was awaited first so the page is there when it runs.
  ASSERT_TRUE(window.evaluate_script("fetch('/evaluated?title=' + document.title)").ok());
  EXPECT_TRUE(reached("/evaluated?title=Eval"));
}

// Story: cookies and local storage lived under the cache directory, so a cache clean signed the
// user out and dropped the hosted app's stored data.
TEST_F(AppFixture, WebsiteDataAndCookiesAreKeptAsDataAndOnlyCachesAsCache) {
  // The cookie has a max-age so it is kept as a stored cookie, and the page fetches /stored only
  // after writing both the cookie and the local storage item.
  server_.serve("/store.html",
                "<!doctype html><script>document.cookie = 'session=1; max-age=3600';"
                " localStorage.setItem('draft', 'kept'); fetch('/stored');</script>");
  start();
  auto window = open(WindowBuilder("main", WebviewUrl::external(server_.url("/store.html"))));
  ASSERT_TRUE(reached("/stored"));
  // The data location is the XDG data root, then the application id, then webview; the cache
  // location is the XDG cache root, then the same id.
  const std::filesystem::path data =
      std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "org.ostrevan.guitest" / "webview";
  const std::filesystem::path cache =
      std::filesystem::path(std::getenv("XDG_CACHE_HOME")) / "org.ostrevan.guitest";
  // The cookie store can appear after /stored arrives, so its file is polled for rather than
  // checked once.
  ASSERT_TRUE(pump_until([&] { return std::filesystem::exists(data / "cookies.sqlite"); }))
      << "no cookie store under " << data;
  std::vector<std::string> cached;
  // A missing cache directory counts as a pass: nothing can be cached in it.
  if (std::filesystem::exists(cache)) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(cache)) {
      const std::string name = entry.path().filename().string();
      // Entries are matched on their file name alone, with local storage checked in both
      // spellings, and every match is listed in the failure message.
      if (name.find("cookie") != std::string::npos ||
          name.find("localstorage") != std::string::npos ||
          name.find("LocalStorage") != std::string::npos) {
        cached.push_back(entry.path().string());
      }
    }
  }
  EXPECT_TRUE(cached.empty()) << testing::PrintToString(cached);
}

// Frames from a second server, another origin than the page's. The frame hook refuses one
// address full of the characters the engine's rule patterns treat as operators; addresses that an
// unescaped pattern would also match must still load.
TEST_F(NavigationTest, AFrameLoadsWhatTheFrameHookAllowsAndNothingElseReachesTheServer) {
  TestServer frames;
  // Each allowed path differs from the refused one in a single place: X in place of the dot, 11 in
  // place of the bracketed group, or a trailing x.
  const std::string refused = "/a.b(1)+$";
  const std::vector<std::string> allowed = {"/aXb(1)+$", "/a.b11$", "/a.b(1)+$x"};
  for (const std::string& path : allowed) {
    frames.serve(path, "<!doctype html><title>allowed</title>");
  }
  frames.serve(refused, "<!doctype html><title>refused</title>");
  // waiting starts at the number of allowed frames and each of their onload handlers counts it
  // down, so /settled is fetched once all have loaded; the refused frame has no onload and is not
  // counted.
  std::string body = "<!doctype html><script>var waiting = " + std::to_string(allowed.size()) +
                     "; function loaded() { if (--waiting === 0) fetch('/settled'); }</script>"
                     "<iframe src=\"" +
                     frames.url(refused + "?q=*") + "\"></iframe>";
  for (const std::string& path : allowed) {
    body += "<iframe onload=\"loaded()\" src=\"" + frames.url(path + "?q=*") + "\"></iframe>";
  }
  server_.serve("/framed.html", body);
  std::vector<std::string> refused_asked;
  WindowBuilder builder("main", WebviewUrl::external(server_.url("/framed.html")));
  // This hook allows everything and only records; the check at the end expects it never to be
  // called.
  builder.on_navigation([this](const platform::Url& url) {
    asked_.emplace_back(platform::url_path(url));
    return true;
  });
  // The frame hook refuses only an exact path match and logs the full address each time it
  // refuses.
  builder.on_frame_navigation([&](const platform::Url& url) {
    const bool refuse = platform::url_path(url) == refused;
    if (refuse) refused_asked.push_back(url.as_str());
    return !refuse;
  });
  auto window = open(std::move(builder));
  ASSERT_TRUE(reached("/settled")) << testing::PrintToString(frames.requests());
  for (const std::string& path : allowed) EXPECT_TRUE(frames.find(path + "?q=*")) << path;
  // The prefix ends at "?", so a request for the refused path with any query at all fails this
  // check.
  EXPECT_FALSE(frames.find(refused + "?")) << testing::PrintToString(frames.requests());
  // Exactly one question about the refused path shows it was refused once and not asked again.
  EXPECT_EQ(refused_asked.size(), 1U);
  EXPECT_EQ(asked_, std::vector<std::string>{}) << "a frame's navigation never reaches the hook";
}

// A window may set the frame hook alone (the builder takes either): a main-frame redirect the
// frame hook refuses is then cancelled, with no navigation hook to tell.
TEST_F(NavigationTest, AMainFrameRedirectRefusedByTheFrameHookAloneIsCancelledWithoutACrash) {
  // /start answers with a redirect to /target, and the frame hook allows /start but refuses
  // /target.
  server_.redirect("/start", server_.url("/target"));
  server_.serve("/target", "<!doctype html><title>target</title>");
  server_.serve("/later", "<!doctype html><title>later</title>");
  WindowBuilder builder("main", WebviewUrl::external(server_.url("/start")));
  bool asked_target = false;
  builder.on_frame_navigation([&](const platform::Url& url) {
    if (platform::url_path(url) != "/target") return true;
    asked_target = true;
    return false;
  });
  auto window = open(std::move(builder));
  // Only the hook's question about /target is awaited; what the view does after refusing is then
  // shown by the load of /later.
  ASSERT_TRUE(pump_until([&] { return asked_target; }));
  // A later load shows the view survived the redirect's decision.
  ASSERT_TRUE(window.navigate_webview(platform::parse_url(server_.url("/later")).value()).ok());
  ASSERT_TRUE(reached("/later"));
  // /target was never requested, so the redirect was cancelled before its request went out.
  EXPECT_FALSE(server_.find("/target"));
}

// Two downloads a page starts at once under one name: each asks for its destination before the
// engine has made the other's file, and each must still land in a file of its own, complete.
TEST_F(NavigationTest, TwoDownloadsUnderOneNameBothLandInFilesOfTheirOwn) {
  // Two 200000-byte bodies of different digits, so a file that is mixed, cut short or holding the
  // other download fails the content check.
  const std::string one(200000, '1');
  const std::string two(200000, '2');
  server_.serve("/one", one, "application/octet-stream");
  server_.serve("/two", two, "application/octet-stream");
  // One frame each, so neither click cancels the other's.
  for (const char* which : {"one", "two"}) {
    server_.serve(std::string("/frame-") + which + ".html",
                  std::string("<!doctype html><a id=a href=\"/") + which +
                      "\" download=\"same.bin\">a</a>"
                      "<script>document.getElementById('a').click();</script>");
  }
  server_.serve("/two-downloads.html",
                "<!doctype html><iframe src=\"/frame-one.html\"></iframe>"
                "<iframe src=\"/frame-two.html\"></iframe>");
  // The downloads are written into this temporary directory.
  const ostrevan_test::TempDir temp;
  const std::filesystem::path& dir = temp.path();
  // One record per finished download: its URL path, where the file ended up (empty when no path
  // was given) and whether it succeeded.
  struct Finished {
    std::string url;
    std::string path;
    bool success;
  };
  std::vector<Finished> finished;
  WindowBuilder builder("main", WebviewUrl::external(server_.url("/two-downloads.html")));
  // Both requests are given the same destination, dir/same.bin; every other event kind is recorded
  // as a finished download.
  builder.on_download([&](const platform::AppWindow&, platform::DownloadEvent& event) {
    if (event.kind == platform::DownloadEvent::Kind::requested) {
      event.destination = dir / "same.bin";
      return true;
    }
    finished.push_back({std::string(platform::url_path(event.url)),
                        event.path ? event.path->string() : std::string(), event.success});
    return true;
  });
  auto window = open(std::move(builder));
  // Two finished events are awaited, one per download, whether they succeeded or not.
  ASSERT_TRUE(pump_until([&] { return finished.size() == 2; }));
  std::vector<std::string> report;
  for (const Finished& f : finished) {
    std::string content;
    // An unreadable or missing file leaves content empty, which reports content-missing.
    if (std::ifstream in{f.path, std::ios::binary}) {
      content.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Any URL other than /one is compared against the second body.
    const std::string& expected = f.url == "/one" ? one : two;
    report.push_back(f.url + " -> " + f.path + (f.success ? " ok" : " failed") +
                     (content == expected ? " content-intact" : " content-missing"));
  }
  for (const std::string& line : report) {
    // Each line must read ok and content-intact; had both downloads written one file, that file
    // could hold only one body, so the other line would read content-missing.
    EXPECT_NE(line.find(" ok content-intact"), std::string::npos) << testing::PrintToString(report);
  }
}

// A page may propose a name as long as the file system takes, or longer: the engine first writes
// the download under that name with its own suffix, so the name must leave room for it, or the
// download would end with no file and no word.
TEST_F(NavigationTest, ADownloadWithALongNameLandsUnderACutNameThatKeepsItsExtension) {
  // Worked sizes: 241 + 4 = 245 bytes, 251 + 4 = 255 bytes, and 124 two-byte é plus .bin = 252
  // bytes, all at or near the 255-byte name limit common on Linux file systems.
  const std::string body(100000, 'L');
  server_.serve("/long", body, "application/octet-stream");
  std::string accented;
  // In UTF-8 each é is two bytes, so a cut made by byte count can fall inside a character.
  for (int i = 0; i < 124; ++i) accented += "\u00e9";                      // 248 bytes
  const std::vector<std::string> names = {std::string(241, 'a') + ".bin",  // 245 bytes
                                          std::string(251, 'b') + ".bin",  // 255 bytes
                                          accented + ".bin"};
  std::string frames = "<!doctype html>";
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string frame = "/long-frame-" + std::to_string(i) + ".html";
    server_.serve(frame, R"(<!doctype html><a id=a href="/long" download=")" + names[i] +
                             "\">a</a><script>document.getElementById('a').click();</script>");
    frames += "<iframe src=\"" + frame + "\"></iframe>";
  }
  server_.serve("/long-downloads.html", frames);
  // mkdtemp replaces the XXXXXX in the buffer itself, which is why the string's data() is passed
  // and then read back as the directory.
  std::string templ = (std::filesystem::temp_directory_path() / "ostrevan-longdl-XXXXXX").string();
  ASSERT_NE(::mkdtemp(templ.data()), nullptr);
  const std::filesystem::path dir = templ;
  std::vector<std::string> proposed;
  std::vector<std::pair<std::string, bool>> finished;
  WindowBuilder builder("main", WebviewUrl::external(server_.url("/long-downloads.html")));
  builder.on_download([&](const platform::AppWindow&, platform::DownloadEvent& event) {
    if (event.kind == platform::DownloadEvent::Kind::requested) {
      // The engine's proposed names are kept for the failure message, and each file is sent to the
      // temporary directory under the name the engine proposed.
      proposed.push_back(event.destination.filename().string());
      event.destination = dir / event.destination.filename();
      return true;
    }
    finished.emplace_back(event.path ? event.path->string() : std::string(), event.success);
    return true;
  });
  auto window = open(std::move(builder));
  ASSERT_TRUE(pump_until([&] { return finished.size() == names.size(); }))
      << testing::PrintToString(proposed);
  std::vector<std::string> report;
  for (const auto& [path, success] : finished) {
    std::string content;
    if (std::ifstream in{path, std::ios::binary})
      content.assign(std::istreambuf_iterator<char>(in), {});
    const std::string name = std::filesystem::path(path).filename().string();
    // Each line gives the final name's length in bytes rather than the name itself, then whether
    // it succeeded, whether the content matches and whether .bin survived.
    report.push_back(std::to_string(name.size()) + " bytes" + (success ? " ok" : " failed") +
                     (content == body ? " content-intact" : " content-missing") +
                     (name.ends_with(".bin") ? " extension-kept" : " extension-lost"));
  }
  // The directory is removed before the checks, so a failed EXPECT does not leave it behind.
  std::filesystem::remove_all(dir);
  for (const std::string& line : report) {
    EXPECT_NE(line.find(" ok content-intact extension-kept"), std::string::npos)
        << testing::PrintToString(report);
  }
}

}  // namespace
}  // namespace gui_test
