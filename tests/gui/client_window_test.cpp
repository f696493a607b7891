// The client's main window in the real engine: the application is built on the GTK backend the
// way `run` builds it, with the client's own setup hook and generated context, and the pages are
// watched from outside. The splash page's policy lets it reach no loopback server, so what it
// holds is read through the engine; http pages report to the loopback test server. Every https
// request goes to a proxy that closes its tunnels unanswered, as a dead network would, so the
// splash page never leaves and its attempts to reach the login page can be counted.
#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "client_app.h"
#include "gui_support.h"
#include "ostrevan/app_page/page_call.h"
#include "ostrevan/config/generated_context.h"
#include "ostrevan/settings.h"
#include "ostrevan/shell/auth_callback.h"
#include "page_probe.h"
#include "platform/app.h"
#include "platform/json.h"
#include "platform/services.h"
#include "platform/url.h"
#include "test_server.h"

namespace gui_test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const std::string kLoginTunnel = [] {
  auto login = platform::parse_url(ostrevan::settings::login_page_url);
  return std::string(platform::url_host_str(login.value()).value()) + ":443";
}();

// Takes each proxy request on the main loop, records its target ("host:port" for a tunnel) and
// closes the connection without an answer.
class DroppingProxy {
 public:
  DroppingProxy() : service_(g_socket_service_new()) {
    GError* error = nullptr;
    port_ = g_socket_listener_add_any_inet_port(G_SOCKET_LISTENER(service_.get()), nullptr, &error);
    if (port_ == 0) {
      ADD_FAILURE() << "proxy cannot listen: " << error->message;
      g_error_free(error);
    }
    g_signal_connect(service_.get(), "incoming", G_CALLBACK(&DroppingProxy::on_incoming), this);
    g_socket_service_start(service_.get());
  }
  ~DroppingProxy() {
    g_socket_service_stop(service_.get());
    g_socket_listener_close(G_SOCKET_LISTENER(service_.get()));
    g_signal_handlers_disconnect_by_data(service_.get(), this);
  }
  DroppingProxy(const DroppingProxy&) = delete;
  DroppingProxy& operator=(const DroppingProxy&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::vector<std::string>& targets() const { return targets_; }
  size_t count(const std::string& target) const {
    return static_cast<size_t>(std::count(targets_.begin(), targets_.end(), target));
  }

 private:
  struct Unref {
    void operator()(GSocketService* service) const { g_object_unref(service); }
  };

  static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*,
                              gpointer self) {
    GSocket* socket = g_socket_connection_get_socket(connection);
    // The engine sends its request line as soon as it connects; a stalled client is dropped.
    g_socket_set_timeout(socket, 2);
    std::string head;
    std::array<char, 1024> buffer{};
    while (head.find("\r\n") == std::string::npos) {
      const gssize got = g_socket_receive(socket, buffer.data(), buffer.size(), nullptr, nullptr);
      if (got <= 0) break;
      head.append(buffer.data(), static_cast<size_t>(got));
    }
    const size_t first = head.find(' ');
    const size_t second = head.find(' ', first + 1);
    if (first != std::string::npos && second != std::string::npos) {
      static_cast<DroppingProxy*>(self)->targets_.push_back(
          head.substr(first + 1, second - first - 1));
    }
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    return TRUE;
  }

  std::unique_ptr<GSocketService, Unref> service_;
  guint16 port_ = 0;
  std::vector<std::string> targets_;
};

std::string percent_decoded(const std::string& text) {
  gchar* decoded = g_uri_unescape_string(text.c_str(), nullptr);
  std::string result = decoded ? decoded : "";
  g_free(decoded);
  return result;
}

// The value of `key` in a recorded request target, decoded.
std::string query_value(const std::string& target, const std::string& key) {
  const std::string marker = key + "=";
  size_t start = target.find("?" + marker);
  if (start == std::string::npos) start = target.find("&" + marker);
  if (start == std::string::npos) return {};
  start += marker.size() + 1;
  return percent_decoded(target.substr(start, target.find('&', start) - start));
}

const std::vector<std::string> kGlobalNames = {"__OSTREVAN_LOGIN_URL__",
                                               "__OSTREVAN_DESKTOP__",
                                               "__OSTREVAN_DESKTOP_VERSION__",
                                               "__OSTREVAN_BUNDLE_ID__",
                                               "__ostrevanPendingAuth",
                                               "__ostrevanAuthCallback",
                                               "__OSTREVAN_DESKTOP_GLOBAL_SHORTCUTS__"};

// The start-up scripts' globals as a page sees them; the names of those it lacks go in "absent".
const std::string kGlobalsProbe = R"js(
(function () {
  var names = )js" + json(kGlobalNames).dump() +
                                  R"js(;
  var seen = { absent: names.filter(function (name) { return !(name in window); }) };
  names.forEach(function (name) {
    if (name in window) seen[name] = typeof window[name] === "function" ? "function" : window[name];
  });
  return seen;
})())js";

json expected_globals() {
  return {
      {"absent", json::array()},
      {"__OSTREVAN_LOGIN_URL__", std::string(ostrevan::settings::login_page_url)},
      {"__OSTREVAN_DESKTOP__", true},
      {"__OSTREVAN_DESKTOP_VERSION__", "1.0.3"},
      {"__OSTREVAN_BUNDLE_ID__", std::string(ostrevan::settings::bundle_identifier)},
      {"__ostrevanPendingAuth", nullptr},
      {"__ostrevanAuthCallback", "function"},
      // Nobody else holds the keys on the test's private display.
      {"__OSTREVAN_DESKTOP_GLOBAL_SHORTCUTS__", {{"search", true}, {"voice", true}}},
  };
}

class ClientWindowTest : public ClientAppTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start_client(proxy_.url()));
    auto native = window_->native_handle();
    ASSERT_TRUE(native.ok());
    view_ = find_web_view(GTK_WIDGET(native.value()->window));
    ASSERT_NE(view_, nullptr);
  }

  // Waits until the splash page has asked for the login page `times` times in all.
  testing::AssertionResult login_asked(size_t times) {
    if (pump_until([&] { return proxy_.count(kLoginTunnel) >= times; }, 15s)) {
      return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "the splash page asked for the login page "
                                       << proxy_.count(kLoginTunnel) << " times, not " << times;
  }

  bool reached(const std::string& prefix) {
    return pump_until([&] { return server_.find(prefix).has_value(); });
  }

  void navigate(const std::string& path) {
    auto url = platform::parse_url(server_.url(path));
    ASSERT_TRUE(url.ok());
    ASSERT_TRUE(window_->navigate_webview(url.value()).ok());
  }

  DroppingProxy proxy_;
  TestServer server_;
  WebKitWebView* view_ = nullptr;
};

TEST_F(ClientWindowTest, TheSplashRunsUnderItsServedPolicyWithTheStartupGlobals) {
  // The splash asks for the login page 820 ms after its script started: the page is up by then.
  ASSERT_TRUE(login_asked(1));
  for (const std::string& target : proxy_.targets()) EXPECT_EQ(target, kLoginTunnel);
  json page = ask_page(view_, "return JSON.stringify({globals: " + kGlobalsProbe +
                                  R"js(,
      href: location.href,
      title: document.title,
      script: [typeof go, typeof retry, typeof showOffline, TARGET].join(" "),
      // The style element applies by its nonce: without it the panel would show and nothing move.
      style: [getComputedStyle(document.getElementById("offline")).display,
              getComputedStyle(document.getElementById("splash")).animationName,
              getComputedStyle(document.querySelector(".ring")).animationName].join(" ")
    });)js");
  ASSERT_TRUE(page.is_object());
  EXPECT_EQ(page["globals"], expected_globals());
  EXPECT_EQ(page["href"], json("ovapp://localhost/index.html"));
  EXPECT_EQ(page["title"], json("Ostrevan"));
  EXPECT_EQ(page["script"],
            "function function function " + std::string(ostrevan::settings::login_page_url));
  EXPECT_EQ(page["style"], json("none arrive spin"));
  auto* toplevel = GTK_WINDOW(window_->native_handle().value()->window);
  EXPECT_STREQ(gtk_window_get_title(toplevel), "Ostrevan");
}

// What a folder holds: each file's name and content.
std::map<std::string, std::string> files_in(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().filename().string()].assign(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

// Story: a site's attachment "Re: Lease — Signed.pdf" reached the download hook as the engine
// had renamed it, "Re_ Lease — Signed.pdf", which is a signed document's name: the client refused
// it as a signed file from an untrusted source, and the user got no file.
TEST_F(ClientWindowTest, AnAttachmentIsJudgedByTheNameItsSiteSentAndSavedAsAnyOther) {
  struct Case {
    const char* story;
    const char* path;
    const char* disposition;
  };
  const std::vector<Case> cases = {
      {"a colon", "/colon", "attachment; filename*=UTF-8''Re%3A%20Lease%20%E2%80%94%20Signed.pdf"},
      {"a tab", "/tab", "attachment; filename*=UTF-8''Lease%09%E2%80%94%20Signed.pdf"},
  };
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  const std::filesystem::path downloads =
      folder ? folder : std::filesystem::path(g_get_home_dir()) / "Downloads";
  for (const Case& c : cases) {
    const std::string body = std::string("%PDF-1.4 an ordinary download with ") + c.story;
    server_.serve_attachment(c.path, body, c.disposition);
    navigate(c.path);
    ASSERT_TRUE(reached(c.path)) << c.story;
    std::map<std::string, std::string> files;
    EXPECT_TRUE(pump_until([&] {
      files = files_in(downloads);
      return std::any_of(files.begin(), files.end(),
                         [&](const auto& file) { return file.second == body; });
    })) << c.story
        << ": the download folder holds " << testing::PrintToString(files);
    // Saved where the engine saves by itself, under the name it made fit for a file.
    for (const auto& [name, content] : files) {
      if (content == body) {
        EXPECT_EQ(name.find_first_of(":\t"), std::string::npos) << name;
      }
    }
  }
}

// The icon was built into the configuration but never set on the window, so the window manager
// showed GTK's generic one.
TEST_F(ClientWindowTest, TheWindowManagerSeesTheProductIcon) {
  auto* toplevel = GTK_WIDGET(window_->native_handle().value()->window);
  ASSERT_TRUE(pump_until([toplevel] { return gtk_widget_get_mapped(toplevel); }));
  const std::string xid = std::to_string(x_window_of(toplevel));
  const std::string text = run_command({"xprop", "-notype", "-id", xid, "32c", "_NET_WM_ICON"});
  const std::string prefix = "_NET_WM_ICON = ";
  ASSERT_EQ(text.rfind(prefix, 0), 0U) << text;
  std::vector<unsigned long> cardinals;
  std::stringstream values(text.substr(prefix.size()));
  for (std::string value; std::getline(values, value, ',');) {
    cardinals.push_back(std::stoul(value, nullptr, 0));
  }
  const platform::Image icon = ostrevan::config::default_window_icon();
  // _NET_WM_ICON: width, height, then one ARGB cardinal a pixel, rows from the top.
  std::vector<unsigned long> expected = {icon.width, icon.height};
  for (std::size_t at = 0; at < icon.rgba.size(); at += 4) {
    expected.push_back((static_cast<unsigned long>(icon.rgba[at + 3]) << 24) |
                       (static_cast<unsigned long>(icon.rgba[at]) << 16) |
                       (static_cast<unsigned long>(icon.rgba[at + 1]) << 8) | icon.rgba[at + 2]);
  }
  EXPECT_EQ(cardinals, expected);
}

TEST_F(ClientWindowTest, AnHttpPageSeesTheGlobalsBeforeItsOwnScriptAndItsIframeDoesNot) {
  const std::string report =
      "fetch('/report?where=' + (window === top ? 'top' : 'frame') + '&path=' + "
      "location.pathname + '&seen=' + encodeURIComponent(JSON.stringify(seen)));";
  // The first inline script of the head: nothing of the page ran before it.
  const std::string head = "<script>var seen = {globals: " + kGlobalsProbe + "};";
  server_.serve("/page.html",
                "<!doctype html><html><head>" + head +
                    "window.__ostrevanAuthCallback('ostrevan://first');"
                    "window.__ostrevanAuthCallback('ostrevan://second');"
                    "seen.kept = window.__ostrevanPendingAuth;" +
                    report + "</script></head><body><iframe src=\"/frame.html\"></iframe></body>");
  server_.serve("/frame.html", "<!doctype html>" + head + report + "</script>");
  server_.serve("/next.html", "<!doctype html>" + head + report + "</script>");
  ASSERT_TRUE(login_asked(1));
  navigate("/page.html");
  ASSERT_TRUE(reached("/report?where=top&path=/page.html"));
  ASSERT_TRUE(reached("/report?where=frame&path=/frame.html"));
  json top = json::parse(query_value(*server_.find("/report?where=top"), "seen"));
  EXPECT_EQ(top["globals"], expected_globals());
  EXPECT_EQ(top["kept"], json("ostrevan://second")) << "the placeholder keeps the latest address";
  json frame = json::parse(query_value(*server_.find("/report?where=frame"), "seen"));
  EXPECT_EQ(frame["globals"], json({{"absent", kGlobalNames}}));

  // A page the first one navigates to starts afresh: the address held before is gone.
  ASSERT_TRUE(window_->evaluate_script("location.assign('/next.html')").ok());
  ASSERT_TRUE(reached("/report?where=top&path=/next.html"));
  json next = json::parse(query_value(*server_.find("/report?where=top&path=/next"), "seen"));
  EXPECT_EQ(next["globals"], expected_globals());
}

// A page that is not the hosted application's takes over the callback function, as a hostile
// page would, and reports every address it is handed. The client hands it nothing; a call made
// for its own origin reaches it with the exact text, and a call made for the app's origins is
// refused by the document itself, whatever the window let through.
TEST_F(ClientWindowTest, SignInCallbacksReachOnlyTheirOriginsPagesAsTheExactText) {
  server_.serve("/signin.html",
                "<!doctype html><script>var calls = 0;"
                "window.__ostrevanAuthCallback = function (url) { calls += 1;"
                " fetch('/delivered?n=' + calls + '&type=' + typeof url + '&url=' +"
                " encodeURIComponent(url)); }; fetch('/ready');</script>");
  ASSERT_TRUE(login_asked(1));
  navigate("/signin.html");
  ASSERT_TRUE(reached("/ready"));
  const auto any_page = [](const platform::Url&) { return true; };
  const auto call_for = [&](const std::vector<std::string>& origins, const std::string& url) {
    ASSERT_TRUE(window_
                    ->evaluate_isolated_script_on_page(
                        any_page, ostrevan::app_page::origin_checked_call_script(
                                      origins, ostrevan::shell::AUTH_CALLBACK_FUNCTION,
                                      platform::write_json_string(url).value()))
                    .ok());
  };

  const std::string tricky = "ostrevan://cb?x=\"q\"\n";
  ostrevan::shell::deliver_auth_callback(*window_, "ostrevan://stolen-directly");
  ASSERT_TRUE(app_->handle()
                  .emit_event(platform::DEEP_LINK_EVENT,
                              R"(["https://www.ostrevan.app/pricing", "OSTREVAN://cb/Stolen"])")
                  .ok());
  call_for(ostrevan::app_page::app_page_origins(), "ostrevan://stolen-by-origin");
  // Page calls run in order: the first that arrives shows that none before it did.
  call_for({server_.origin()}, tricky);
  ASSERT_TRUE(reached("/delivered?n=1&"));
  EXPECT_EQ(query_value(*server_.find("/delivered?n=1&"), "type"), "string");
  EXPECT_EQ(query_value(*server_.find("/delivered?n=1&"), "url"), tricky);
  call_for({server_.origin()}, "ostrevan://end");
  ASSERT_TRUE(reached("/delivered?n=2&"));
  EXPECT_EQ(query_value(*server_.find("/delivered?n=2&"), "url"), "ostrevan://end");
}

// Whose document a call made for an origin reaches: one whose own origin it is, as the engine
// enforces it. A document in a sandbox of its own (the way a site serves what its users upload)
// has an opaque origin under its address's origin, and a page may claim any origin in its own
// world; the window lets every page through here, so only the document's own test stands between.
TEST_F(ClientWindowTest, ACallForAnOriginReachesOnlyADocumentWhoseOwnOriginItIs) {
  const std::string sandbox = "Content-Security-Policy: sandbox allow-scripts";
  // Claims `origin` in the page's world where it can: `window.origin` gives way, `location` not.
  const auto claim = [](const std::string& origin) {
    return "try { Object.defineProperty(window, 'origin', {get: function () { return '" + origin +
           "'; }}); } catch (e) {}"
           "try { Object.defineProperty(location, 'origin', {get: function () { return '" +
           origin + "'; }}); } catch (e) {}";
  };
  struct Case {
    std::string page;
    std::string header;
    std::string script;   // what the page does before it is called
    bool for_own_origin;  // else for the app's origins
    bool handed;
  };
  const auto cases = std::to_array<Case>({
      {"/own.html", "", "", true, true},
      {"/other.html", "", "", false, false},
      {"/sandboxed.html", sandbox, "", true, false},
      {"/sandboxed-claiming.html", sandbox, claim(server_.origin()), true, false},
      {"/claiming.html", "", claim(ostrevan::app_page::app_page_origins().at(1)), false, false},
  });
  const auto any_page = [](const platform::Url&) { return true; };
  ASSERT_TRUE(login_asked(1));
  for (const Case& c : cases) {
    server_.serve(c.page, "<!doctype html><script>window.__got = [];" + c.script +
                              "window.__ostrevanAuthCallback = function (url) {"
                              " window.__got.push(url); }; fetch('/ready?page=" +
                              c.page + "');</script>");
    if (!c.header.empty()) server_.add_header(c.page, c.header);
    navigate(c.page);
    ASSERT_TRUE(reached("/ready?page=" + c.page)) << c.page;
    const auto origins = c.for_own_origin ? std::vector<std::string>{server_.origin()}
                                          : ostrevan::app_page::app_page_origins();
    ASSERT_TRUE(window_
                    ->evaluate_isolated_script_on_page(
                        any_page,
                        ostrevan::app_page::origin_checked_call_script(
                            origins, ostrevan::shell::AUTH_CALLBACK_FUNCTION, R"("ostrevan://cb")"))
                    .ok());
    // The page's scripts run in order: this one runs after the call was made or refused.
    const json got = ask_page(view_, "return JSON.stringify(window.__got);");
    EXPECT_EQ(got, c.handed ? json::array({"ostrevan://cb"}) : json::array()) << c.page;
  }
}

// The one slow case: the offline panel waits its full 8000 ms.
TEST_F(ClientWindowTest, WithoutALoginPageTheOfflinePanelShowsAndTryAgainStartsOver) {
  ASSERT_TRUE(login_asked(1));
  const size_t attempts = proxy_.count(kLoginTunnel);
  // The page's own clock says when the panel came; the listener catches anything its policy refuses
  // from here on, the panel and "Try Again" included.
  json offline = ask_page(view_, R"js(
    window.__refused = [];
    document.addEventListener("securitypolicyviolation", function (event) {
      window.__refused.push(event.violatedDirective + " " + event.blockedURI);
    });
    var panel = document.getElementById("offline");
    await new Promise(function (resolve) {
      if (panel.classList.contains("visible")) return resolve();
      new MutationObserver(function () {
        if (panel.classList.contains("visible")) resolve();
      }).observe(panel, {attributes: true});
    });
    return JSON.stringify({
      at: performance.now(),
      panel: panel.className + " " + getComputedStyle(panel).display,
      splash: getComputedStyle(document.getElementById("splash")).display,
      heading: document.querySelector("#offline h1").textContent
    });)js",
                          15s);
  ASSERT_TRUE(offline.is_object());
  EXPECT_GE(offline["at"].get<double>(), 8000.0);
  EXPECT_EQ(offline["panel"], json("offline visible flex"));
  EXPECT_EQ(offline["splash"], json("none"));
  EXPECT_EQ(offline["heading"], json("No connection"));
  EXPECT_EQ(proxy_.count(kLoginTunnel), attempts) << "the panel itself asks for nothing";

  ASSERT_TRUE(window_->evaluate_script("document.querySelector('a').click()").ok());
  // "Try Again" starts a new round: the splash is back and asks for the login page once more.
  ASSERT_TRUE(login_asked(attempts + 1));
  json again = ask_page(view_, R"js(
    var panel = document.getElementById("offline");
    return JSON.stringify({
      panel: panel.className + " " + getComputedStyle(panel).display,
      splash: getComputedStyle(document.getElementById("splash")).display,
      href: location.href,
      refused: window.__refused
    });)js");
  ASSERT_TRUE(again.is_object());
  EXPECT_EQ(again["panel"], json("offline none"));
  EXPECT_EQ(again["splash"], json("flex"));
  EXPECT_EQ(again["href"], json("ovapp://localhost/index.html"))
      << "the link's own address was not followed";
  EXPECT_EQ(again["refused"], json::array());
}

// A user's pointer on the private display, and what of it reaches the view. Each step waits
// until the step's motion was taken, by the view or by the window manager moving the window,
// before it makes the next: GTK hands the view its latest motion only at its next frame, which
// a stream of new motions would keep from coming.
class UserPointer {
 public:
  UserPointer(WebKitWebView* view, GtkWindow* window) : view_(view), window_(window) {
    handler_ = g_signal_connect(view_, "event", G_CALLBACK(&UserPointer::on_event), this);
  }
  ~UserPointer() { g_signal_handler_disconnect(view_, handler_); }
  UserPointer(const UserPointer&) = delete;
  UserPointer& operator=(const UserPointer&) = delete;

  // Where the X server has the window's client area, whatever GTK last heard.
  GdkPoint window_position() const {
    const std::string info =
        run_command({"xwininfo", "-id", std::to_string(x_window_of(GTK_WIDGET(window_)))});
    const auto field = [&info](const std::string& name) {
      const auto at = info.find(name);
      return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + name.size());
    };
    return GdkPoint{field("Absolute upper-left X:"), field("Absolute upper-left Y:")};
  }

  // Presses the first button at `at` (a point of the screen) and waits until the view has it.
  testing::AssertionResult press(const GdkPoint& at) {
    const int presses = presses_;
    xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y), "mousedown", "1"});
    if (pump_until([&] { return presses_ > presses; })) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the view saw no press";
  }

  // Moves the pointer to `to`; true once the view saw it there or the window moved.
  bool move(const GdkPoint& to) {
    const GdkPoint window = window_position();
    xdotool({"mousemove", std::to_string(to.x), std::to_string(to.y)});
    return pump_until([&] {
      if (seen_.x == to.x && seen_.y == to.y) return true;
      const GdkPoint now = window_position();
      return now.x != window.x || now.y != window.y;
    });
  }

  // Lets go of the button and waits until the window manager, if it had the pointer for a move,
  // has given it back.
  testing::AssertionResult let_go() {
    xdotool({"mouseup", "1"});
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_)));
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(window_));
    const bool free = pump_until([&] {
      if (gdk_seat_grab(seat, window, GDK_SEAT_CAPABILITY_POINTER, FALSE, nullptr, nullptr, nullptr,
                        nullptr) != GDK_GRAB_SUCCESS) {
        return false;
      }
      gdk_seat_ungrab(seat);
      return true;
    });
    if (free) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the pointer stayed grabbed";
  }

  // Lets go of the button and waits until the view has the release: it still held the pointer.
  testing::AssertionResult let_go_in_view() {
    const int releases = releases_;
    xdotool({"mouseup", "1"});
    if (pump_until([&] { return releases_ > releases; })) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the view lost the pointer";
  }

  // A drag the view keeps whole: the press, each point of `path` and the release reach it, and
  // the window stays where it was.
  testing::AssertionResult drag_in_view(const GdkPoint& from, const std::vector<GdkPoint>& path) {
    const GdkPoint window = window_position();
    if (testing::AssertionResult pressed = press(from); !pressed) return pressed;
    for (const GdkPoint& at : path) {
      if (!move(at)) return testing::AssertionFailure() << "the view lost the pointer";
    }
    const GdkPoint now = window_position();
    if (now.x != window.x || now.y != window.y) {
      return testing::AssertionFailure() << "the window went from " << window.x << "," << window.y
                                         << " to " << now.x << "," << now.y;
    }
    return let_go_in_view();
  }

 private:
  static void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    run_command(args);
  }

  static gboolean on_event(GtkWidget*, GdkEvent* event, UserPointer* self) {
    if (event->type == GDK_MOTION_NOTIFY) {
      self->seen_ =
          GdkPoint{static_cast<int>(event->motion.x_root), static_cast<int>(event->motion.y_root)};
    } else if (event->type == GDK_BUTTON_PRESS) {
      ++self->presses_;
    } else if (event->type == GDK_BUTTON_RELEASE) {
      ++self->releases_;
    }
    return FALSE;
  }

  WebKitWebView* view_;
  GtkWindow* window_;
  gulong handler_ = 0;
  GdkPoint seen_{-1, -1};
  int presses_ = 0;
  int releases_ = 0;
};

// The page's own record of the pointer: what it was told of presses, moves, releases and clicks.
const char* const kPointerLog = R"js(
    window.__pointer = [];
    ["mousedown", "mouseup", "click"].forEach(function (type) {
      document.addEventListener(type, function () { window.__pointer.push(type); }, true);
    });
    return JSON.stringify("ready");)js";

json pointer_log(WebKitWebView* view) {
  return ask_page(view, "return JSON.stringify(window.__pointer);");
}

const json kClick = {"mousedown", "mouseup", "click"};

// Story: the splash asked to be a window drag region in its style, which WebKitGTK ignores, so a
// drag across it moved nothing.
TEST_F(ClientWindowTest, ADragAcrossTheSplashMovesTheWindowAndClicksStayThePages) {
  ASSERT_TRUE(login_asked(1));
  auto* toplevel = GTK_WINDOW(window_->native_handle().value()->window);
  UserPointer pointer(view_, toplevel);
  ASSERT_EQ(ask_page(view_, kPointerLog), json("ready"));
  const GdkPoint origin = view_origin_on_screen(view_);
  // Well away from the centred splash and its panel: plain page.
  const GdkPoint start{origin.x + 80, origin.y + 80};

  // A press without a move is the page's click, and moves nothing.
  const GdkPoint before = pointer.window_position();
  click_in_view(view_, 80, 80);
  ASSERT_TRUE(pump_until([&] { return pointer_log(view_) == kClick; }));
  EXPECT_EQ(pointer.window_position().x, before.x);
  EXPECT_EQ(pointer.window_position().y, before.y);

  // The window manager keeps the point pressed under the pointer; the pointer goes to and fro by
  // a pixel at the end until it has taken the move over.
  const GdkPoint end{start.x + 160, start.y + 90};
  ASSERT_TRUE(pointer.press(start));
  ASSERT_TRUE(pointer.move({start.x + 20, start.y + 20}));
  const GdkPoint expected{before.x + end.x - start.x, before.y + end.y - start.y};
  bool followed = false;
  for (int step = 0; step < 40 && !followed; ++step) {
    ASSERT_TRUE(pointer.move({end.x + (step + 1) % 2, end.y}));
    const GdkPoint now = pointer.window_position();
    followed = step % 2 == 1 && now.x == expected.x && now.y == expected.y;
  }
  EXPECT_TRUE(followed) << "the window is at " << pointer.window_position().x << ","
                        << pointer.window_position().y << ", not " << expected.x << ","
                        << expected.y;
  ASSERT_TRUE(pointer.let_go());
  const GdkPoint moved = pointer.window_position();
  EXPECT_EQ(pointer_log(view_), kClick) << "the page saw nothing of the drag";

  // The panel's "Try Again" is no drag region: a click on it starts over, and the window stays.
  const size_t attempts = proxy_.count(kLoginTunnel);
  json link = ask_page(view_, R"js(
    showOffline();
    var box = document.getElementById("retry").getBoundingClientRect();
    return JSON.stringify({x: Math.round(box.left + box.width / 2),
                           y: Math.round(box.top + box.height / 2)});)js");
  ASSERT_TRUE(link.is_object());
  // A drag that starts on it is the page's too. The test keeps the engine from dragging the link
  // itself, which would take the pointer away.
  ASSERT_EQ(ask_page(view_, R"js(
    document.getElementById("retry").draggable = false;
    window.__pointer = [];
    return JSON.stringify("ready");)js"),
            json("ready"));
  const GdkPoint view_at = view_origin_on_screen(view_);
  const GdkPoint on_link{view_at.x + link["x"].get<int>(), view_at.y + link["y"].get<int>()};
  ASSERT_TRUE(pointer.move(on_link));
  ASSERT_TRUE(pump_until([&] {
    return ask_page(view_,
                    "return JSON.stringify(document.querySelector('#retry:hover') !== null);") ==
           json(true);
  })) << "the engine knows the pointer is over the link";
  ASSERT_TRUE(pointer.drag_in_view(
      on_link, {{on_link.x + 20, on_link.y + 20}, {on_link.x + 120, on_link.y + 60}}));
  // Let go off the link, the click goes to the page around it.
  EXPECT_TRUE(pump_until([&] { return pointer_log(view_) == kClick; }))
      << "the page had the whole drag";
  EXPECT_EQ(ask_page(view_, R"js(
    return JSON.stringify(document.getElementById("offline").className);)js"),
            json("offline visible"));

  click_in_view(view_, link["x"].get<int>(), link["y"].get<int>());
  ASSERT_TRUE(login_asked(attempts + 1));
  EXPECT_EQ(ask_page(view_, R"js(
    return JSON.stringify(getComputedStyle(document.getElementById("offline")).display);)js"),
            json("none"));
  EXPECT_EQ(pointer.window_position().x, moved.x);
  EXPECT_EQ(pointer.window_position().y, moved.y);
}

// The client's window against hostile pages: the top page comes from one loopback server, its
// frames from a second one on another port (another origin), and the system opener is a stand-in
// that records what it was given.
class ClientPolicyTest : public ClientWindowTest {
 protected:
  void SetUp() override {
    const char* rig = g_getenv("OSTREVAN_RIG_DIR");
    ASSERT_NE(rig, nullptr) << "GUI tests run inside tests/rig/run-in-display";
    const std::string bin = std::string(rig) + "/opener-bin";
    record_ = std::string(rig) + "/opener-record.txt";
    g_mkdir_with_parents(bin.c_str(), 0700);
    const std::string opener = "#!/bin/sh\nprintf '%s\\n' \"$*\" >>'" + record_ + "'\n";
    ASSERT_TRUE(g_file_set_contents((bin + "/xdg-open").c_str(), opener.c_str(), -1, nullptr));
    ASSERT_EQ(chmod((bin + "/xdg-open").c_str(), 0700), 0);
    g_setenv("PATH", (bin + ":" + g_getenv("PATH")).c_str(), TRUE);
    ClientWindowTest::SetUp();
    ASSERT_TRUE(login_asked(1));
  }

  std::vector<std::string> opener_calls() const {
    gchar* text = nullptr;
    if (!g_file_get_contents(record_.c_str(), &text, nullptr, nullptr)) return {};
    std::vector<std::string> lines;
    gchar** split = g_strsplit(text, "\n", -1);
    for (gchar** line = split; *line; ++line) {
      if (**line) lines.emplace_back(*line);
    }
    g_strfreev(split);
    g_free(text);
    return lines;
  }

  std::string current_url() const {
    auto url = window_->current_url();
    return url.ok() && url.value() ? *url.value() : std::string();
  }

  // Shows `path` of the top server and waits until its script ran.
  void show_top(const std::string& path) {
    navigate(path);
    ASSERT_TRUE(reached("/top-ready?page=" + path)) << testing::PrintToString(server_.requests());
  }

  // Every page script and deferred load of the engine has had its turn once the main page
  // answers a round trip started after them.
  void round_trip(const std::string& tag) {
    ASSERT_TRUE(window_->evaluate_script("fetch('/round-trip?tag=" + tag + "')").ok());
    ASSERT_TRUE(reached("/round-trip?tag=" + tag));
  }

  size_t tunnels_to(const std::string& host) const { return proxy_.count(host + ":443"); }

  TestServer frames_;
  std::string record_;
};

std::string top_page(const std::string& path, const std::string& body) {
  return "<!doctype html><body style=\"margin:0\">" + body +
         "<script>fetch('/top-ready?page=" + path + "');</script></body>";
}

std::string full_frame_iframe(const std::string& src, const std::string& attributes = "") {
  return "<iframe " + attributes + " src=\"" + src +
         R"(" style="position:fixed;left:0;top:0;width:400px;height:300px;border:0"></iframe>)";
}

// A frame that asks for a new window for `target`: once on its own when it loads, and again when
// the user clicks anywhere in it. It reports each attempt to its own server.
std::string opening_frame(const std::string& name, const std::string& target) {
  std::string literal = json(target).dump();
  // Kept from closing the frame's own script element.
  for (size_t at = literal.find("</"); at != std::string::npos; at = literal.find("</", at)) {
    literal.replace(at, 2, "<\\/");
  }
  return "<!doctype html><body style=\"margin:0\"><button id=\"b\" style=\"position:fixed;"
         "left:0;top:0;width:100%;height:100%\">go</button><script>var target = " +
         literal + "; function attempt(how) { var opened = null;" +
         " try { opened = window.open(target); } catch (e) {}" + " fetch('/tried?case=" + name +
         "&how=' + how + '&got=' + (opened ? 'window' : 'null')); }"
         " setTimeout(function () { attempt('auto'); }, 0);"
         " document.getElementById('b').onclick = function () { attempt('click'); };</script>";
}

TEST_F(ClientPolicyTest, NewWindowRequestsOfACrossOriginFrameNeverReachTheMainView) {
  struct Case {
    std::string name;
    std::string target;
    std::string sandbox;
    std::vector<std::string> opened;  // what reaches the opener on the user's click
  };
  const std::string replaced = server_.url("/replaced.html");
  const std::vector<Case> cases = {
      {"script",
       "javascript:fetch('" + server_.url("/pwned") +
           "?c='+document.cookie+'&cb='+typeof window.__ostrevanAuthCallback)",
       "",
       {}},
      {"file", "file:///etc/hostname", "", {}},
      {"data",
       "data:text/html,<script>fetch('" + server_.url("/pwned-data") + "')</script>",
       "",
       {}},
      {"app_page", "ovapp://localhost/index.html", "", {}},
      // Without allow-top-navigation the frame may not replace the page, and it does not.
      {"sandboxed", replaced, "sandbox=\"allow-scripts allow-popups\"", {replaced}},
  };
  server_.serve("/replaced.html", "<!doctype html><title>replaced</title>");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string top = "/top-" + c.name + ".html";
    const std::string frame = "/frame-" + c.name + ".html";
    frames_.serve(frame, opening_frame(c.name, c.target));
    server_.serve(top, top_page(top, full_frame_iframe(frames_.url(frame), c.sandbox)));
    show_top(top);
    ASSERT_TRUE(pump_until(
        [&] { return frames_.find("/tried?case=" + c.name + "&how=auto").has_value(); }));
    click_in_view(view_, 200, 150);
    ASSERT_TRUE(pump_until([&] {
      return frames_.find("/tried?case=" + c.name + "&how=click").has_value();
    })) << "the click did not reach the frame";
    round_trip(c.name);
    EXPECT_EQ(*frames_.find("/tried?case=" + c.name + "&how=auto"),
              "/tried?case=" + c.name + "&how=auto&got=null");
    EXPECT_EQ(*frames_.find("/tried?case=" + c.name + "&how=click"),
              "/tried?case=" + c.name + "&how=click&got=null");
    EXPECT_EQ(current_url(), server_.url(top));
    if (!c.opened.empty()) {
      ASSERT_TRUE(pump_until([&] { return !opener_calls().empty(); }));
    }
    EXPECT_EQ(opener_calls(), c.opened);
  }
  for (const char* path : {"/pwned", "/replaced.html"}) EXPECT_FALSE(server_.find(path)) << path;
  EXPECT_FALSE(frames_.find("/pwned"));
}

TEST_F(ClientPolicyTest, AClickOnANewWindowLinkToAnotherHostOpensTheSystemBrowser) {
  const std::string elsewhere = frames_.url("/elsewhere.html");
  server_.serve("/link.html",
                top_page("/link.html", R"(<a target="_blank" href=")" + elsewhere +
                                           "\" style=\"position:fixed;left:0;top:0;"
                                           "width:400px;height:300px;display:block\">away</a>"));
  show_top("/link.html");
  click_in_view(view_, 200, 150);
  ASSERT_TRUE(pump_until([&] { return !opener_calls().empty(); }));
  round_trip("link");
  EXPECT_EQ(opener_calls(), std::vector<std::string>{elsewhere});
  EXPECT_EQ(current_url(), server_.url("/link.html"));
  EXPECT_FALSE(frames_.find("/elsewhere.html")) << "the web view did not load it itself";
}

TEST_F(ClientPolicyTest, SubFramesLoadOrStayCancelledTheMainFrameIsTakenOver) {
  const std::string www = std::string(ostrevan::settings::www_app_host);
  const std::string apex = std::string(ostrevan::settings::apex_app_host);
  // The splash page and the login redirect use the www host; the frames ask for the others, so
  // any request of theirs shows on its own.
  const std::string dev = std::string(ostrevan::settings::dev_app_host);
  const std::string idp = std::string(ostrevan::settings::identity_provider_host);
  const std::string project =
      "project-one" + std::string(ostrevan::settings::backend_auth_host_suffix);
  frames_.serve("/ok.html", "<!doctype html><script>fetch('/ok-loaded');</script>");
  frames_.redirect("/to-pricing", "https://" + apex + "/pricing");
  frames_.serve("/self.html", "<!doctype html><script>location.href = 'https://" + project +
                                  "/auth/v1/authorize?provider=x';</script>");
  // A frame that the content rule stopped fires no load event; the page reports once the frames
  // that do load have.
  const std::vector<std::pair<std::string, bool>> frames = {
      {"https://" + dev + "/pricing", false},
      {"https://" + idp + "/signin", false},
      {"https://" + dev + "/app?desktop_auth=1", false},
      {frames_.url("/to-pricing"), false},
      {frames_.url("/self.html"), false},
      {frames_.url("/ok.html"), true},
  };
  std::string body =
      "<script>var waiting = 1;"
      " function loaded() { if (--waiting === 0) fetch('/frames-settled'); }</script>";
  for (const auto& [src, loads] : frames) {
    body += "<iframe " + std::string(loads ? "onload=\"loaded()\" " : "") + "src=\"" + src +
            "\"></iframe>";
  }
  server_.serve("/framed.html", top_page("/framed.html", body));
  show_top("/framed.html");
  ASSERT_TRUE(reached("/frames-settled")) << testing::PrintToString(frames_.requests());
  round_trip("frames");
  EXPECT_TRUE(frames_.find("/ok-loaded")) << "a frame the policy leaves alone loads";
  EXPECT_EQ(current_url(), server_.url("/framed.html"));
  for (const std::string& host : {dev, apex, idp, project}) EXPECT_EQ(tunnels_to(host), 0U) << host;
  EXPECT_EQ(opener_calls(), std::vector<std::string>{});

  // The main frame's own navigations to the same kind of address are taken over, and never
  // requested either: here a sign-in page, then a redirect to a marketing page.
  const std::string signin = "https://" + idp + "/signin?from=main";
  ASSERT_TRUE(window_->evaluate_script("location.assign('" + signin + "')").ok());
  ASSERT_TRUE(pump_until([&] { return !opener_calls().empty(); }));
  EXPECT_EQ(current_url(), server_.url("/framed.html"));
  const size_t login_tunnels = tunnels_to(www);
  ASSERT_TRUE(
      window_->evaluate_script("location.assign('" + frames_.url("/to-pricing") + "')").ok());
  ASSERT_TRUE(pump_until([&] { return tunnels_to(www) > login_tunnels; }))
      << testing::PrintToString(proxy_.targets());
  EXPECT_EQ(opener_calls(), std::vector<std::string>{signin}) << "and none for a frame";
  for (const std::string& host : {dev, apex, idp, project}) EXPECT_EQ(tunnels_to(host), 0U) << host;
}

// A page of another origin styled as a drag region, which tries to move the window itself on the
// user's press.
TEST_F(ClientPolicyTest, ADragOnAnotherPageMovesNothingWhateverThePageAsks) {
  server_.serve("/drag.html",
                top_page("/drag.html",
                         "<div style=\"position:fixed;left:0;top:0;right:0;bottom:0;"
                         "-webkit-app-region:drag;app-region:drag\"></div><script>"
                         "document.addEventListener('mousedown', function () {"
                         " window.moveTo(0, 0); window.moveBy(300, 200); });</script>"));
  show_top("/drag.html");
  auto* toplevel = GTK_WINDOW(window_->native_handle().value()->window);
  UserPointer pointer(view_, toplevel);
  ASSERT_EQ(ask_page(view_, kPointerLog), json("ready"));
  const GdkPoint before = pointer.window_position();
  const GdkPoint origin = view_origin_on_screen(view_);
  const GdkPoint start{origin.x + 80, origin.y + 80};
  ASSERT_TRUE(pointer.drag_in_view(start, {{start.x + 20, start.y + 20},
                                           {start.x + 100, start.y + 50},
                                           {start.x + 160, start.y + 90}}));
  EXPECT_TRUE(pump_until([&] { return pointer_log(view_) == kClick; }))
      << "the page had the whole drag";
  EXPECT_EQ(pointer.window_position().x, before.x);
  EXPECT_EQ(pointer.window_position().y, before.y);
}

size_t count_prefixed(const std::vector<std::string>& targets, const std::string& prefix) {
  return static_cast<size_t>(std::count_if(targets.begin(), targets.end(), [&](const auto& target) {
    return target.starts_with(prefix);
  }));
}

// The client's questions on screen (its sign-in prompt), with their texts.
std::vector<GtkMessageDialog*> questions_up() {
  std::vector<GtkMessageDialog*> found;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    auto* widget = GTK_WIDGET(item->data);
    if (!GTK_IS_MESSAGE_DIALOG(widget) || !gtk_widget_get_visible(widget)) continue;
    GtkMessageType type = GTK_MESSAGE_OTHER;
    g_object_get(widget, "message-type", &type, nullptr);
    if (type == GTK_MESSAGE_QUESTION) found.push_back(GTK_MESSAGE_DIALOG(widget));
  }
  g_list_free(toplevels);
  return found;
}

std::string question_text(GtkMessageDialog* dialog) {
  gchar* text = nullptr;
  g_object_get(dialog, "text", &text, nullptr);
  std::string result = text ? text : "";
  g_free(text);
  return result;
}

const std::string kSignInPrompt = "Open the sign-in page of " +
                                  std::string(ostrevan::settings::www_app_host) +
                                  " in your browser?";

// A frame that sends the whole window to a sign-in page every 300 ms with no click. It reports
// each try to its server. The first start after launch is free; after that the frame gets one
// question, however often it asks, and the user's clicks on the page are not the frame's to use.
TEST_F(ClientPolicyTest, AFrameThatKeepsAskingForSignInGetsOneQuestionAndNoneOfTheUsersClicks) {
  const std::string signin =
      "https://" + std::string(ostrevan::settings::www_app_host) + "/app?desktop_auth=1&n=";
  frames_.serve(
      "/looping.html",
      "<!doctype html><script>var n = 0; setInterval(function () { n += 1;"
      " fetch('/tried?n=' + n); try { top.location = '" +
          signin +
          "' + n; } catch (e) { fetch('/threw?e=' + encodeURIComponent(e)); } }, 300);</script>");
  // Loopback servers on two ports are not one site to the engine, so the frame is given what a
  // same-site frame has anyway: top navigation without a click.
  server_.serve("/looped.html",
                top_page("/looped.html", full_frame_iframe(frames_.url("/looping.html"),
                                                           "sandbox=\"allow-scripts "
                                                           "allow-top-navigation\"")));
  auto tries = [&] { return count_prefixed(frames_.requests(), "/tried?n="); };
  auto tried_more = [&](size_t more) {
    const size_t target = tries() + more;
    return pump_until([&] { return tries() >= target; });
  };
  show_top("/looped.html");
  // The first start after launch needs no action: a sign-in page the app opens by itself works.
  ASSERT_TRUE(pump_until([&] { return !opener_calls().empty(); }))
      << testing::PrintToString(frames_.requests());
  ASSERT_TRUE(pump_until([] { return !questions_up().empty(); })) << "the refusal was silent";
  const size_t first_asked = tries();
  GtkMessageDialog* question = questions_up().front();
  EXPECT_EQ(question_text(question), kSignInPrompt);
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(question)),
            GTK_WINDOW(window_->native_handle().value()->window));
  ASSERT_TRUE(tried_more(8));
  EXPECT_EQ(questions_up().size(), 1U);
  // On the page, outside the frame and clear of the dialog centred over the window.
  for (int clicks = 0; clicks < 2; ++clicks) {
    click_in_view(view_, 60, 500);
    ASSERT_TRUE(tried_more(5));
  }
  EXPECT_EQ(opener_calls().size(), 1U) << testing::PrintToString(opener_calls());
  EXPECT_EQ(questions_up().size(), 1U);

  gtk_dialog_response(GTK_DIALOG(questions_up().front()), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(pump_until([&] { return opener_calls().size() == 2; }));
  // The latest address the frame asked for, not the first the dialog was raised for.
  const std::string opened = opener_calls().back();
  ASSERT_TRUE(opened.starts_with(signin)) << opened;
  EXPECT_GT(std::stoul(opened.substr(signin.size())), first_asked + 8);
  EXPECT_EQ(current_url(), server_.url("/looped.html"));
}

// A click the page ignores, and a navigation to sign-in long after it: the click is gone by then.
TEST_F(ClientPolicyTest, ASignInLongAfterTheOnlyClickAsksInsteadOfStartingTheBrowser) {
  const std::string first =
      "https://" + std::string(ostrevan::settings::www_app_host) + "/app?desktop_auth=1&via=start";
  server_.serve("/start.html", top_page("/start.html", ""));
  show_top("/start.html");
  ASSERT_TRUE(window_->evaluate_script("location.assign('" + first + "')").ok());
  ASSERT_TRUE(pump_until([&] { return opener_calls().size() == 1; }));
  server_.serve("/late.html",
                top_page("/late.html",
                         "<script>document.addEventListener('mousedown', function () {"
                         " fetch('/clicked'); setTimeout(function () { location.href = 'https://" +
                             std::string(ostrevan::settings::www_app_host) +
                             "/app?desktop_auth=1&via=late'; }, 6000); });</script>"));
  show_top("/late.html");
  click_in_view(view_, 300, 200);
  ASSERT_TRUE(reached("/clicked"));
  ASSERT_TRUE(pump_until([] { return !questions_up().empty(); }, 20s));
  EXPECT_EQ(question_text(questions_up().front()), kSignInPrompt);
  EXPECT_EQ(opener_calls().size(), 1U) << testing::PrintToString(opener_calls());
}

// Escape is no user action: the page that navigates on every key gets the browser only for a key
// that does something.
TEST_F(ClientPolicyTest, EscapeStartsNoBrowserAKeyThatActsDoes) {
  const std::string signin =
      "https://" + std::string(ostrevan::settings::www_app_host) + "/app?desktop_auth=1&k=";
  server_.serve("/keys.html", top_page("/keys.html",
                                       "<script>document.addEventListener('keydown', function (e) {"
                                       " fetch('/key?k=' + e.key); location.href = '" +
                                           signin + "' + e.key; });</script>"));
  show_top("/keys.html");
  // The free start goes first, to a page's own navigation.
  ASSERT_TRUE(window_->evaluate_script("location.assign('" + signin + "start')").ok());
  ASSERT_TRUE(pump_until([&] { return opener_calls().size() == 1; }));
  auto* toplevel = GTK_WINDOW(window_->native_handle().value()->window);
  auto focus_view = [&] {
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    run_command(
        {"xdotool", "windowfocus", "--sync", std::to_string(x_window_of(GTK_WIDGET(toplevel)))});
    return pump_until([&] { return gtk_window_is_active(toplevel); });
  };
  ASSERT_TRUE(focus_view());
  run_command({"xdotool", "key", "Escape"});
  ASSERT_TRUE(reached("/key?k=Escape"));
  ASSERT_TRUE(pump_until([] { return !questions_up().empty(); })) << "the refusal was silent";
  EXPECT_EQ(opener_calls().size(), 1U) << testing::PrintToString(opener_calls());
  // No thanks: the next 30 s of refusals are dropped, so the next key tells on its own.
  gtk_dialog_response(GTK_DIALOG(questions_up().front()), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(pump_until([] { return questions_up().empty(); }));
  // The opener keeps a second between two launches, and the free one at start may be that recent.
  (void)pump_until([] { return false; }, std::chrono::milliseconds(1100));
  ASSERT_TRUE(focus_view());
  run_command({"xdotool", "key", "a"});
  ASSERT_TRUE(pump_until([&] { return opener_calls().size() == 2; }))
      << testing::PrintToString(opener_calls());
  EXPECT_EQ(opener_calls().back(), signin + "a");
  EXPECT_TRUE(questions_up().empty());
}

size_t print_dialogs_up() {
  size_t found = 0;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    auto* widget = GTK_WIDGET(item->data);
    if (GTK_IS_PRINT_UNIX_DIALOG(widget) && gtk_widget_get_visible(widget)) ++found;
  }
  g_list_free(toplevels);
  return found;
}

// The engine hands a key the page left unhandled back to the toolkit, which delivers the same
// press again once the page has answered. One press is still one act: once the page has spent it
// on a window for the browser, its print a moment later shows nothing, and the same key pressed
// anew counts.
TEST_F(ClientPolicyTest, OneKeyPressLetsThePageActOnceAndTheSameKeyAgainCountsAgain) {
  const std::string signin =
      "https://" + std::string(ostrevan::settings::www_app_host) + "/app?desktop_auth=1&k=";
  server_.serve("/twice.html",
                top_page("/twice.html",
                         "<script>var n = 0; document.addEventListener('keydown', function () {"
                         " var press = ++n; window.open('" +
                             signin +
                             "' + press); setTimeout(function () { window.print();"
                             " fetch('/printed?n=' + press); }, 1500); });</script>"));
  show_top("/twice.html");
  ASSERT_TRUE(window_->evaluate_script("location.assign('" + signin + "start')").ok());
  ASSERT_TRUE(pump_until([&] { return opener_calls().size() == 1; }));
  // The opener keeps a second between two launches.
  (void)pump_until([] { return false; }, std::chrono::milliseconds(1100));
  auto* toplevel = GTK_WINDOW(window_->native_handle().value()->window);
  auto press_a = [&] {
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    run_command(
        {"xdotool", "windowfocus", "--sync", std::to_string(x_window_of(GTK_WIDGET(toplevel)))});
    ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(toplevel); }));
    run_command({"xdotool", "key", "a"});
  };
  press_a();
  ASSERT_TRUE(pump_until([&] { return opener_calls().size() == 2; }));
  EXPECT_EQ(opener_calls().back(), signin + "1");
  // print() returns once the client has decided, so its answer is in when the page reports.
  ASSERT_TRUE(reached("/printed?n=1"));
  EXPECT_EQ(print_dialogs_up(), 0U) << "the press counted twice";
  press_a();
  ASSERT_TRUE(pump_until([&] { return opener_calls().size() == 3; }))
      << "a fresh press of the same key was taken for its repeat: "
      << testing::PrintToString(opener_calls());
  EXPECT_EQ(opener_calls().back(), signin + "2");
  ASSERT_TRUE(reached("/printed?n=2"));
  EXPECT_EQ(print_dialogs_up(), 0U);
}

// A hidden cross-origin frame that calls print() every 200 ms: nothing shows until the user
// presses in the window, and then one dialog, once.
TEST_F(ClientPolicyTest, PrintingWithoutAUserActionShowsNothingAndAPressLetsOneDialogShow) {
  frames_.serve("/printing.html",
                "<!doctype html><script>var n = 0; setInterval(function () {"
                " window.print(); fetch('/printed?n=' + (++n)); }, 200);</script>");
  server_.serve("/printed.html",
                top_page("/printed.html", full_frame_iframe(frames_.url("/printing.html"))));
  auto printed = [&] { return count_prefixed(frames_.requests(), "/printed?n="); };
  auto printed_more = [&](size_t more) {
    const size_t target = printed() + more;
    return pump_until([&] { return printed() >= target; });
  };
  show_top("/printed.html");
  ASSERT_TRUE(printed_more(10));
  EXPECT_EQ(print_dialogs_up(), 0U);
  click_in_view(view_, 600, 400);
  ASSERT_TRUE(pump_until([] { return print_dialogs_up() == 1; }));
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    if (GTK_IS_PRINT_UNIX_DIALOG(item->data)) {
      gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_CANCEL);
    }
  }
  g_list_free(toplevels);
  ASSERT_TRUE(pump_until([] { return print_dialogs_up() == 0; }));
  // Well past the hold after a dismissal: the press was spent by the dialog it gave.
  ASSERT_TRUE(printed_more(30));
  EXPECT_EQ(print_dialogs_up(), 0U);
}

// The ways a user starts a sign-in, each with a click once the free first start is used up: a
// link, a link whose answer redirects to the backend's authorisation address, and a form post.
// One road a test: each takes a few page loads and a click, which add up on a loaded machine.
enum class SignInRoad { link, redirect, form };

class SignInRoadTest : public ClientPolicyTest, public ::testing::WithParamInterface<SignInRoad> {};

TEST_P(SignInRoadTest, OpensTheBrowserOnAClick) {
  const std::string www = std::string(ostrevan::settings::www_app_host);
  const std::string authorize = "https://project-one" +
                                std::string(ostrevan::settings::backend_auth_host_suffix) +
                                "/auth/v1/authorize?provider=github";
  frames_.redirect("/to-authorize", authorize);
  const std::string box = "position:fixed;left:0;top:0;width:600px;height:400px;display:block";
  struct Road {
    std::string element;
    std::string opened;
  };
  const auto road = [&]() -> Road {
    switch (GetParam()) {
      case SignInRoad::link:
        return {"<a href=\"https://" + www + "/app?desktop_auth=1&via=link\" style=\"" + box +
                    "\">in</a>",
                "https://" + www + "/app?desktop_auth=1&via=link"};
      case SignInRoad::redirect:
        return {"<a href=\"" + frames_.url("/to-authorize") + "\" style=\"" + box + "\">in</a>",
                authorize};
      case SignInRoad::form:
        return {R"(<form method="post" action="https://)" + www +
                    "/app?desktop_auth=1&via=form\"><input type=\"hidden\" name=\"a\" "
                    "value=\"1\"><button style=\"" +
                    box + "\">in</button></form>",
                "https://" + www + "/app?desktop_auth=1&via=form"};
    }
    return {};
  }();
  // The free first start goes to a page's own navigation.
  const std::string first = "https://" + www + "/app?desktop_auth=1&via=script";
  server_.serve("/start.html", top_page("/start.html", ""));
  show_top("/start.html");
  ASSERT_TRUE(window_->evaluate_script("location.assign('" + first + "')").ok());
  ASSERT_TRUE(pump_until([&] { return opener_calls().size() == 1; }));
  server_.serve("/road.html", top_page("/road.html", road.element));
  show_top("/road.html");
  // The opener gate lets one start a second through; the rule under test is the click's.
  const auto since = std::chrono::steady_clock::now();
  ASSERT_TRUE(pump_until([&] { return std::chrono::steady_clock::now() - since > 1100ms; }));
  click_in_view(view_, 300, 200);
  ASSERT_TRUE(pump_until([&] { return opener_calls().size() == 2; }))
      << testing::PrintToString(opener_calls());
  EXPECT_EQ(opener_calls(), (std::vector<std::string>{first, road.opened}));
}

INSTANTIATE_TEST_SUITE_P(EveryRoad, SignInRoadTest,
                         ::testing::Values(SignInRoad::link, SignInRoad::redirect,
                                           SignInRoad::form),
                         [](const ::testing::TestParamInfo<SignInRoad>& info) {
                           switch (info.param) {
                             case SignInRoad::link:
                               return std::string("Link");
                             case SignInRoad::redirect:
                               return std::string("RedirectToTheAuthoriseAddress");
                             case SignInRoad::form:
                               return std::string("FormPost");
                           }
                           return std::string("Unknown");
                         });

// Records the address of every navigation the view is asked about, ahead of every handler.
gboolean record_decision(GSignalInvocationHint*, guint, const GValue* values, gpointer data) {
  auto* decision = static_cast<WebKitPolicyDecision*>(g_value_get_object(&values[1]));
  if (g_value_get_enum(&values[2]) == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    static_cast<std::vector<std::string>*>(data)->push_back(
        webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  }
  return TRUE;
}

TEST_F(ClientPolicyTest, AnAddressTheParserRefusesIsNotLoaded) {
  // The engine writes the emoji host in its ASCII form, which IDNA2008 forbids all the same.
  const std::string refused = "http://xn--ls8h.example/refused";
  const std::string allowed = "http://allowed.example/allowed";
  std::vector<std::string> asked;
  const guint signal = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
  const gulong hook = g_signal_add_emission_hook(signal, 0, record_decision, &asked, nullptr);
  server_.serve("/plain.html", top_page("/plain.html", ""));
  show_top("/plain.html");
  ASSERT_TRUE(window_->evaluate_script("location.assign('" + refused + "')").ok());
  ASSERT_TRUE(pump_until([&] { return std::count(asked.begin(), asked.end(), refused) > 0; }));
  // Had the engine gone on with it, its request would reach the proxy before the next one's.
  ASSERT_TRUE(window_->evaluate_script("location.assign('" + allowed + "')").ok());
  ASSERT_TRUE(pump_until([&] { return proxy_.count(allowed) > 0; }))
      << testing::PrintToString(proxy_.targets());
  g_signal_remove_emission_hook(signal, hook);
  EXPECT_EQ(proxy_.count(refused), 0U) << testing::PrintToString(proxy_.targets());
}

}  // namespace
}  // namespace gui_test
