// How the navigations of one web view meet the window's hooks: main-frame navigations go to the
// navigation hook, sub-frames only ever load or stay cancelled, and a page's requests for a new
// window never open one. The user's presses in the view go to the user-action hook, ahead of the
// page; the engine's gesture flag of a navigation goes with it to the navigation hook.
#pragma once

#include <webkit2/webkit2.h>

#include <set>
#include <string>

#include "frame_guard.h"
#include "platform/window.h"
#include "user_keys.h"

namespace platform::gtk {

struct NavigationHooks {
  MainNavigationHook on_navigation;
  NavigationHook on_frame_navigation;
  NewWindowHook on_new_window;
  UserActionHook on_user_action;
};

class WebViewNavigation {
 public:
  WebViewNavigation(WebKitWebView* view, NavigationHooks hooks);
  ~WebViewNavigation();
  WebViewNavigation(const WebViewNavigation&) = delete;
  WebViewNavigation& operator=(const WebViewNavigation&) = delete;

  // The view reports a failed load of its main frame.
  void main_frame_load_failed(const char* uri, const GError* error);

 private:
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, WebViewNavigation* self);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action,
                              WebViewNavigation* self);
  static gboolean on_button_press(GtkWidget* view, GdkEventButton* event, WebViewNavigation* self);
  static gboolean on_key_press(GtkWidget* view, GdkEventKey* event, WebViewNavigation* self);
  static gboolean on_key_release(GtkWidget* view, GdkEventKey* event, WebViewNavigation* self);
  static gboolean on_focus_out(GtkWidget* view, GdkEventFocus* event, WebViewNavigation* self);

  // True when the decision was taken here.
  bool decide_navigation(WebKitPolicyDecision* decision, WebKitNavigationAction* action);
  bool is_main_frame_redirect(WebKitNavigationAction* action) const;
  void report_user_action() const;
  // The gesture flag of a main-frame navigation the frame guard holds, for when its blocked load
  // reports back.
  void remember_gesture(const std::string& uri, bool user_gesture);
  bool take_gesture(const std::string& uri);
  void request_new_window(WebKitNavigationAction* action) const;

  WebKitWebView* view_;
  NavigationHooks hooks_;
  FrameGuard guard_;
  UserKeys keys_;
  // Addresses whose latest decision had the gesture flag; bounded, as the guard's addresses are.
  std::set<std::string, std::less<>> gesture_uris_;
};

}  // namespace platform::gtk
