#include "webview_navigation.h"

#include <libsoup/soup.h>

#include <string>

#include "compat.h"
#include "platform/url.h"

namespace platform::gtk {
namespace {

// The engine writes the request's address text anew on every call, freeing the text it handed
// out before, so each caller keeps a copy of its own.
std::string request_uri(WebKitNavigationAction* action) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  return uri ? uri : "";
}

// When a proxy refuses the tunnel to an https site (a 502 to the CONNECT, or a 407), libsoup
// hands the engine the proxy's status on the page's own request, without a body and without a
// single header: those belonged to the proxy's answer. The engine would commit that as an empty
// document in place of the page that asked for the load. Every answer that came from a server
// carries headers, so a main-frame response with none is a load that failed before it reached
// the site.
bool is_refused_tunnel(WebKitResponsePolicyDecision* decision) {
  if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return false;
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  const guint status = webkit_uri_response_get_status_code(response);
  if (status >= 200 && status < 300) return false;
  const char* uri = webkit_uri_response_get_uri(response);
  if (!uri || !g_str_has_prefix(uri, "https:")) return false;
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  if (!headers) return true;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, headers);
  const char* name = nullptr;
  const char* value = nullptr;
  return !soup_message_headers_iter_next(&iter, &name, &value);
}

}  // namespace

WebViewNavigation::WebViewNavigation(WebKitWebView* view, NavigationHooks hooks)
    : view_(view), hooks_(std::move(hooks)), guard_(view) {
  connect_signal(view_, "decide-policy", on_decide_policy, this);
  connect_signal(view_, "create", on_create, this);
  // Ahead of the view's own handlers, so the press is known before the page acts on it.
  connect_signal(view_, "button-press-event", on_button_press, this);
  connect_signal(view_, "key-press-event", on_key_press, this);
  connect_signal(view_, "key-release-event", on_key_release, this);
  connect_signal(view_, "focus-out-event", on_focus_out, this);
}

WebViewNavigation::~WebViewNavigation() {
  disconnect_all(view_, this);
}

gboolean WebViewNavigation::on_decide_policy(WebKitWebView* /*view*/,
                                             WebKitPolicyDecision* decision,
                                             WebKitPolicyDecisionType type,
                                             WebViewNavigation* self) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Ignoring it also keeps the engine from asking for a view through "create".
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    self->request_new_window(action);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Ignored, the load fails before it commits: the page that started it stays up and can tell
    // the failure itself, as it does for a dead network.
    if (!is_refused_tunnel(WEBKIT_RESPONSE_POLICY_DECISION(decision))) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  return self->decide_navigation(decision, action) ? TRUE : FALSE;
}

void WebViewNavigation::report_user_action() const {
  if (hooks_.on_user_action) hooks_.on_user_action();
}

gboolean WebViewNavigation::on_button_press(GtkWidget* /*view*/, GdkEventButton* event,
                                            WebViewNavigation* self) {
  // A double click also reports its second press as a press of its own kind; it is the same act.
  if (event->type == GDK_BUTTON_PRESS) self->report_user_action();
  return FALSE;
}

gboolean WebViewNavigation::on_key_press(GtkWidget* /*view*/, GdkEventKey* event,
                                         WebViewNavigation* self) {
  // Escape is how a user says no, and a modifier alone does nothing; neither lets a page act.
  const bool activating = !event->is_modifier && event->keyval != GDK_KEY_Escape;
  if (self->keys_.pressed(event->hardware_keycode, event->time, activating)) {
    self->report_user_action();
  }
  return FALSE;
}

gboolean WebViewNavigation::on_key_release(GtkWidget* /*view*/, GdkEventKey* event,
                                           WebViewNavigation* self) {
  self->keys_.released(event->hardware_keycode);
  return FALSE;
}

gboolean WebViewNavigation::on_focus_out(GtkWidget* /*view*/, GdkEventFocus* /*event*/,
                                         WebViewNavigation* self) {
  self->keys_.focus_lost();
  return FALSE;
}

void WebViewNavigation::remember_gesture(const std::string& uri, bool user_gesture) {
  // The guard keeps at most this many addresses too; a page that asks for more has its oldest
  // gestures forgotten, which only ever refuses.
  constexpr std::size_t kMostRemembered = 1024;
  if (!user_gesture) {
    gesture_uris_.erase(uri);
    return;
  }
  if (gesture_uris_.size() >= kMostRemembered) gesture_uris_.clear();
  gesture_uris_.insert(uri);
}

bool WebViewNavigation::take_gesture(const std::string& uri) {
  const auto found = gesture_uris_.find(uri);
  if (found == gesture_uris_.end()) return false;
  gesture_uris_.erase(found);
  return true;
}

bool WebViewNavigation::decide_navigation(WebKitPolicyDecision* decision,
                                          WebKitNavigationAction* action) {
  const std::string uri = request_uri(action);
  if (!hooks_.on_navigation && !hooks_.on_frame_navigation) return false;
  const NavigationCause cause{webkit_navigation_action_is_user_gesture(action) != FALSE};
  auto url = parse_url(uri);
  // What the parser refuses, the policy cannot judge; the engine would load some of it.
  if (!url) {
    webkit_policy_decision_ignore(decision);
    return true;
  }
  if (hooks_.on_frame_navigation) {
    if (hooks_.on_frame_navigation(url.value())) return false;
    if (is_main_frame_redirect(action)) {
      webkit_policy_decision_ignore(decision);
      if (hooks_.on_navigation) (void)hooks_.on_navigation(url.value(), cause);
      return true;
    }
    // The frame is not known yet: the load goes on blocked, and only the main frame's reaches
    // the navigation hook (main_frame_load_failed), with the flag of the latest decision.
    remember_gesture(uri, cause.user_gesture);
    guard_.use_when_blocked(decision, uri);
    return true;
  }
  if (hooks_.on_navigation(url.value(), cause)) return false;
  webkit_policy_decision_ignore(decision);
  return true;
}

bool WebViewNavigation::is_main_frame_redirect(WebKitNavigationAction* action) const {
  // While the main frame's redirect is decided, the view already shows the redirect's target as
  // its address; a sub-frame's leaves the view's address alone. (A failed redirect would be
  // reported under the address the load started from, so it is told apart here.)
  const std::string target = request_uri(action);
  const char* shown = webkit_web_view_get_uri(view_);
  return webkit_navigation_action_is_redirect(action) && !target.empty() && shown &&
         target == shown;
}

void WebViewNavigation::main_frame_load_failed(const char* uri, const GError* error) {
  // Only the main frame's loads fail in the view's sight, so an address blocked here is the main
  // frame's own navigation, stopped by the content rule before its request left.
  if (!uri || !hooks_.on_navigation || !compat::is_blocked_by_content_rule(error)) return;
  if (!guard_.blocks(uri)) return;
  const NavigationCause cause{take_gesture(uri)};
  // Whatever the hook answers, it stays cancelled.
  if (auto url = parse_url(uri)) (void)hooks_.on_navigation(url.value(), cause);
}

// window.open does not pass through decide-policy; it only asks for a new view.
GtkWidget* WebViewNavigation::on_create(WebKitWebView* /*view*/, WebKitNavigationAction* action,
                                        WebViewNavigation* self) {
  self->request_new_window(action);
  return nullptr;
}

void WebViewNavigation::request_new_window(WebKitNavigationAction* action) const {
  if (!hooks_.on_new_window || !webkit_navigation_action_is_user_gesture(action)) return;
  auto url = parse_url(request_uri(action));
  if (!url) return;
  const std::string_view scheme = url_scheme(url.value());
  if (scheme != "http" && scheme != "https") return;
  hooks_.on_new_window(url.value());
}

}  // namespace platform::gtk
