// The web side of a window: the application's web context with the application protocol, the
// view's start-up scripts, the navigation and download hooks, and its print dialog.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/backend.h"
#include "download.h"
#include "gobject.h"
#include "platform/gtk/gtk_backend.h"
#include "print_dialog.h"
#include "webview_navigation.h"

namespace platform::gtk {

// The one web context of the application: persistent website data under the application's cache
// directory, so the hosted application's session survives a restart.
class WebContextHolder {
 public:
  static Result<std::unique_ptr<WebContextHolder>> create(const ApplicationHandle& app,
                                                          const WebContextSetup& setup);
  WebContextHolder() = default;
  ~WebContextHolder();
  WebContextHolder(const WebContextHolder&) = delete;
  WebContextHolder& operator=(const WebContextHolder&) = delete;

  WebKitWebContext* get() const { return context_.get(); }
  // Shared with each download's state, which may outlive the context at exit.
  const std::shared_ptr<DownloadDestinations>& download_destinations() const {
    return download_destinations_;
  }

 private:
  GObjectPtr<WebKitWebContext> context_;
  std::shared_ptr<DownloadDestinations> download_destinations_ =
      std::make_shared<DownloadDestinations>(ENGINE_DOWNLOAD_NAME_MAX);
};

GObjectPtr<WebKitUserContentManager> make_content_manager(
    const std::vector<InitializationScript>& scripts);

// The hooks of one web view. It connects to the view and disconnects in its destructor; the
// view's download and scheme requests find it through the view.
class WebViewHooks {
 public:
  // The window's download hook with the window bound (WindowCallbacks::on_download).
  using DownloadSink = std::function<bool(DownloadEvent&)>;

  WebViewHooks(WebKitWebView* view, std::string origin, NavigationHooks navigation,
               DownloadSink on_download, PrintHook on_print);
  ~WebViewHooks();
  WebViewHooks(const WebViewHooks&) = delete;
  WebViewHooks& operator=(const WebViewHooks&) = delete;

  static WebViewHooks* of(WebKitWebView* view);

  const std::string& origin() const { return origin_; }
  const DownloadSink& on_download() const { return on_download_; }
  WebViewNavigation& navigation() { return navigation_; }

 private:
  WebKitWebView* view_;
  std::string origin_;
  DownloadSink on_download_;
  WebViewNavigation navigation_;
  PrintDialog print_;
};

}  // namespace platform::gtk
