/*
 * Connects one web view's user content manager to the native page-call handler. It registers a
 * handler that can reply, visible only inside the isolated world kWorld, and injects the world
 * script there and the invoke script into the page's own world. Both scripts load at document
 * start in top frames of application-protocol URLs. Each message is checked as a {url, message}
 * envelope and passed to the handler, and the handler's JSON value or error goes back to the page
 * as the reply. The signal stays connected until the destructor disconnects it.
 */
#include "page_channel.h"

#include <array>
#include <nlohmann/json.hpp>
#include <string>

#include "ostrevan/gtk/page_channel_world.h"
#include "ostrevan/gtk/page_invoke.h"
#include "platform/asset_server.h"

namespace platform::gtk {
namespace {

constexpr const char* kWorld = "ostrevan-page-channel";
constexpr const char* kHandler = "ostrevanInvoke";

// A null world means the page's main world. The allow list is a null-terminated array holding one
// pattern that matches everything under the application origin.
void add_script(WebKitUserContentManager* manager, std::string_view source, const char* world) {
  const std::string text(source);
  const std::string pattern = std::string(APP_PROTOCOL_ORIGIN) + "/*";
  const std::array<const char*, 2> allow = {pattern.c_str(), nullptr};
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               allow.data(), nullptr)
            : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(),
                                     nullptr);
  webkit_user_content_manager_add_script(manager, script);
  // The manager keeps its own reference to the script, so this one is dropped.
  webkit_user_script_unref(script);
}

void refuse(WebKitScriptMessageReply* reply, const std::string& text) {
  webkit_script_message_reply_return_error_message(reply, text.c_str());
}

}  // namespace

PageChannel::PageChannel(WebKitUserContentManager* manager, PageMessageHandler on_message)
    : manager_(GObjectPtr<WebKitUserContentManager>::ref(manager)),
      on_message_(std::move(on_message)) {
  // The detailed signal name limits the callback to messages sent to this handler's name.
  const std::string signal = std::string("script-message-with-reply-received::") + kHandler;
  connect_signal(manager, signal.c_str(), on_script_message, this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandler, kWorld);
  add_script(manager, scripts::page_channel_world_script, kWorld);
  add_script(manager, scripts::page_invoke_script, nullptr);
}

PageChannel::~PageChannel() {
  disconnect_all(manager_.get(), this);
}

// Every path answers the reply exactly once and returns TRUE, telling WebKit the message has been
// handled.
gboolean PageChannel::on_script_message(WebKitUserContentManager* /*manager*/, JSCValue* value,
                                        WebKitScriptMessageReply* reply, PageChannel* self) {
  // Only the world script posts here; it sends {url, message} with the call's text inside.
  GCharPtr text(jsc_value_to_json(value, 0));
  // With exceptions off, bad or missing JSON parses to a discarded value, which then fails the
  // object check below.
  const auto envelope =
      nlohmann::json::parse(text ? text.get() : "", nullptr, /*allow_exceptions=*/false);
  if (!envelope.is_object() || !envelope.contains("url") || !envelope["url"].is_string() ||
      !envelope.contains("message") || !envelope["message"].is_string()) {
    refuse(reply, "malformed page call");
    return TRUE;
  }
  if (!self->on_message_) {
    refuse(reply, "the window takes no page calls");
    return TRUE;
  }
  auto answer =
      self->on_message_(envelope["url"].get<std::string>(), envelope["message"].get<std::string>());
  if (!answer) {
    refuse(reply, answer.error().message);
    return TRUE;
  }
  // The replace handler swaps invalid UTF-8 in strings for a replacement character instead of
  // throwing. The value is rebuilt in the sending message's JavaScript context.
  const std::string json =
      answer.value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto result = GObjectPtr<JSCValue>::adopt(
      jsc_value_new_from_json(jsc_value_get_context(value), json.c_str()));
  webkit_script_message_reply_return_value(reply, result.get());
  return TRUE;
}

}  // namespace platform::gtk
