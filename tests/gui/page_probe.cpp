#include "page_probe.h"

#include <gtest/gtest.h>

#include <memory>

#include "gui_support.h"

namespace gui_test {
namespace {

// What an async function run in the page gave back: its JSON text, or the engine's error.
struct PageAnswer {
  bool done = false;
  bool ok = false;
  std::string text;
};

void on_page_answer(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<PageAnswer>> answer(
      static_cast<std::shared_ptr<PageAnswer>*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  (*answer)->done = true;
  if (!value) {
    (*answer)->text = error->message;
    g_error_free(error);
    return;
  }
  gchar* text = jsc_value_to_string(value);
  (*answer)->ok = true;
  (*answer)->text = text;
  g_free(text);
  g_object_unref(value);
}

}  // namespace

nlohmann::json ask_page(WebKitWebView* view, const std::string& body,
                        std::chrono::milliseconds timeout) {
  auto answer = std::make_shared<PageAnswer>();
  // The callback owns a reference, so an answer that comes after the timeout lands safely.
  auto owned = std::make_unique<std::shared_ptr<PageAnswer>>(answer);
  webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr,
                                                 nullptr, on_page_answer, owned.release());
  if (!pump_until([&] { return answer->done; }, timeout)) {
    ADD_FAILURE() << "the page did not answer in time";
    return nullptr;
  }
  if (!answer->ok) {
    ADD_FAILURE() << "the page threw: " << answer->text;
    return nullptr;
  }
  return nlohmann::json::parse(answer->text, nullptr, false);
}

}  // namespace gui_test
