#include "webview.h"

#include <libsoup/soup.h>

#include <filesystem>

#include "platform/asset_server.h"
#include "platform/url.h"

namespace platform::gtk {
namespace {

constexpr const char* kHooksKey = "ostrevan-webview-hooks";

// The scheme handler outlives no application: it holds the application weakly.
struct SchemeHandler {
  WeakAppHandle app;
};

void fail_request(WebKitURISchemeRequest* request, GQuark domain, int code,
                  const std::string& text) {
  GErrorPtr error(g_error_new_literal(domain, code, text.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void answer_request(WebKitURISchemeRequest* request, AssetResponse response) {
  auto body = std::make_unique<std::string>(std::move(response.body));
  const gsize size = body->size();
  const void* bytes = body->data();
  GBytes* buffer = g_bytes_new_with_free_func(
      bytes, size,
      [](gpointer owned) { std::unique_ptr<std::string>(static_cast<std::string*>(owned)); },
      body.release());
  // The stream takes a reference of its own, so ours goes at once: the page text is freed with
  // the stream, not kept for the life of the process.
  auto data = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(buffer));
  g_bytes_unref(buffer);
  auto answer = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(data.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status), nullptr);
  // An explicit content type wins over a Content-Type header, so it is set on its own.
  if (!response.content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(answer.get(), response.content_type.c_str());
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(answer.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

void serve_app_request(WebKitURISchemeRequest* request, gpointer data) {
  auto app = static_cast<SchemeHandler*>(data)->app.lock();
  if (!app) {
    fail_request(request, G_IO_ERROR, G_IO_ERROR_CLOSED, "the application has ended");
    return;
  }
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  WebViewHooks* hooks = view ? WebViewHooks::of(view) : nullptr;
  const std::string origin = hooks ? hooks->origin() : std::string(APP_PROTOCOL_ORIGIN);
  auto response =
      serve_app_asset(app->context(), webkit_uri_scheme_request_get_uri(request), origin);
  if (!response) {
    fail_request(request, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, response.error().message);
    return;
  }
  answer_request(request, std::move(response.value()));
}

gboolean on_load_failed(WebKitWebView* /*view*/, WebKitLoadEvent /*event*/, gchar* uri,
                        GError* error, WebViewHooks* self) {
  self->navigation().main_frame_load_failed(uri, error);
  // No engine error page: a navigation that fails before it commits leaves the current page up,
  // so a page can tell the failure itself (the splash page shows its own offline panel). The
  // interruption by a download (policy error 102) lands here too and is no failure at all.
  return TRUE;
}

}  // namespace

Result<std::unique_ptr<WebContextHolder>> WebContextHolder::create(const ApplicationHandle& app,
                                                                   const WebContextSetup& setup) {
  auto holder = std::make_unique<WebContextHolder>();
  const AppPaths& paths = app.paths();
  if (paths.data_dir.empty() || paths.cache_dir.empty()) {
    holder->context_ = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
  } else {
    // Website data and cookies are the user's (a cache clean must not sign them out or drop the
    // hosted app's stored data); only the engine's caches go where caches may be thrown away.
    const std::string data_dir = (paths.data_dir / "webview").string();
    const std::string cache_dir = (paths.cache_dir / "webview").string();
    auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(
        webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                        "base-cache-directory", cache_dir.c_str(), nullptr));
    holder->context_ = GObjectPtr<WebKitWebContext>::adopt(
        webkit_web_context_new_with_website_data_manager(manager.get()));
    // Cookies stay in memory unless given a store: without it every start signs the user out.
    const std::string cookies = (paths.data_dir / "webview" / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(manager.get()), cookies.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  WebKitWebContext* context = holder->context_.get();
  const std::string scheme(APP_PROTOCOL_SCHEME);
  auto handler = std::make_unique<SchemeHandler>();
  handler->app = app.downgrade();
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), serve_app_request, handler.release(),
      [](gpointer data) { std::unique_ptr<SchemeHandler>(static_cast<SchemeHandler*>(data)); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  // Keeps web content (the hosted site, or an injection into it) from framing, navigating to or
  // reading the built-in pages.
  webkit_security_manager_register_uri_scheme_as_display_isolated(security, scheme.c_str());
  connect_signal(context, "download-started", on_download_started, holder.get());
  if (setup) {
    if (auto applied = setup(context); !applied) return applied.error();
  }
  return holder;
}

WebContextHolder::~WebContextHolder() {
  disconnect_all(context_.get(), this);
}

GObjectPtr<WebKitUserContentManager> make_content_manager(
    const std::vector<InitializationScript>& scripts) {
  auto manager = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  for (const InitializationScript& script : scripts) {
    WebKitUserScript* user_script =
        webkit_user_script_new(script.source.c_str(),
                               script.main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                                      : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager.get(), user_script);
    webkit_user_script_unref(user_script);
  }
  return manager;
}

WebViewHooks::WebViewHooks(WebKitWebView* view, std::string origin, NavigationHooks navigation,
                           DownloadSink on_download, PrintHook on_print)
    : view_(view),
      origin_(std::move(origin)),
      on_download_(std::move(on_download)),
      navigation_(view, std::move(navigation)),
      print_(view, std::move(on_print)) {
  g_object_set_data(G_OBJECT(view_), kHooksKey, this);
  connect_signal(view_, "load-failed", on_load_failed, this);
}

WebViewHooks::~WebViewHooks() {
  disconnect_all(view_, this);
  g_object_set_data(G_OBJECT(view_), kHooksKey, nullptr);
}

WebViewHooks* WebViewHooks::of(WebKitWebView* view) {
  return static_cast<WebViewHooks*>(g_object_get_data(G_OBJECT(view), kHooksKey));
}

}  // namespace platform::gtk
