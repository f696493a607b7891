// How the navigations of one web view meet the window's hooks: main-frame navigations go to the
// navigation hook, sub-frames only ever load or stay cancelled, and a page's requests for a new
// window never open one. The user's presses in the view and the engine's gesture flag of a
// navigation go to the user-action hook, ahead of the navigation they may have started.
#pragma once

#include <webkit2/webkit2.h>

#include "frame_guard.h"
#include "platform/window.h"

namespace platform::gtk {

struct NavigationHooks {
  NavigationHook on_navigation;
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
  static gboolean on_press(GtkWidget* view, GdkEvent* event, WebViewNavigation* self);

  // True when the decision was taken here.
  bool decide_navigation(WebKitPolicyDecision* decision, WebKitNavigationAction* action);
  bool is_main_frame_redirect(WebKitNavigationAction* action) const;
  void report_gesture(WebKitNavigationAction* action) const;
  void request_new_window(WebKitNavigationAction* action) const;

  WebKitWebView* view_;
  NavigationHooks hooks_;
  FrameGuard guard_;
};

}  // namespace platform::gtk
