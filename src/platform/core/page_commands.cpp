/*
 * Turns a page's JSON message into a command call and runs it only when the application's
 * generated access lists allow the caller. parse_page_call checks the message shape, and
 * caller_origin classifies the page URL as local or remote. check_command_access applies deny
 * grants before allow grants. invoke_page_command then splits the key "plugin:service|command" and
 * sends the call either to the app service or to a plugin looked up by name.
 */
#include "platform/page_commands.h"

#include "core/app_commands.h"
#include "platform/app.h"
#include "platform/asset_server.h"
#include "platform/url.h"

namespace platform {
namespace {

constexpr std::string_view KEY_PREFIX = "plugin:";

Error not_allowed(std::string_view key) {
  return make_error(ErrorKind::denied, "Command " + std::string(key) + " not allowed by ACL");
}

Error not_found(std::string_view key) {
  return make_error(ErrorKind::not_found, "Command " + std::string(key) + " not found");
}

// A local grant admits only local callers; a remote grant needs a remote caller whose page URL its
// URL pattern matches.
bool context_matches(const ExecutionContext& context, const CallerOrigin& origin) {
  if (std::holds_alternative<LocalContext>(context)) {
    return origin.kind == CallerOrigin::Kind::local;
  }
  return origin.kind == CallerOrigin::Kind::remote &&
         std::get<RemoteContext>(context).url.matches(origin.url);
}

bool any_matches(const std::vector<WildcardPattern>& patterns, std::string_view label) {
  for (const auto& pattern : patterns) {
    if (pattern.matches(label)) return true;
  }
  return false;
}

// A grant applies when its context fits and either the web view label or the window label matches
// one of its patterns; an empty pattern list matches nothing.
bool grant_matches(const CommandGrant& grant, const Caller& caller) {
  return context_matches(grant.execution_context, caller.origin) &&
         (any_matches(grant.webview_patterns, caller.webview_label) ||
          any_matches(grant.window_patterns, caller.window_label));
}

}  // namespace

// Only an app-protocol URL on host localhost with no explicit port counts as local; anything else,
// including an unparsable URL, stays remote with the page URL kept as given.
CallerOrigin caller_origin(std::string_view page_url) {
  CallerOrigin origin{CallerOrigin::Kind::remote, std::string(page_url)};
  auto url = parse_url(page_url);
  if (url && url_scheme(url.value()) == APP_PROTOCOL_SCHEME &&
      url_host_str(url.value()) == std::optional<std::string_view>("localhost") &&
      !url_port(url.value())) {
    origin.kind = CallerOrigin::Kind::local;
  }
  return origin;
}

Result<PageCall> parse_page_call(std::string_view text) {
  auto malformed = [](std::string why) {
    return make_error(ErrorKind::invalid_input, "malformed page call: " + std::move(why));
  };
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded()) return malformed("not JSON");
  if (!message.is_object()) return malformed("not an object");
  auto command = message.find("cmd");
  if (command == message.end() || !command->is_string() ||
      command->get_ref<const std::string&>().empty()) {
    return malformed("no command key");
  }
  PageCall call;
  call.command = command->get<std::string>();
  // Without an "args" key call.args keeps its default; when the key is present it must hold an
  // object.
  if (auto args = message.find("args"); args != message.end()) {
    if (!args->is_object()) return malformed("arguments are not an object");
    call.args = std::move(*args);
  }
  return call;
}

Result<std::vector<const CommandGrant*>> check_command_access(const GeneratedContext& context,
                                                              std::string_view key,
                                                              const Caller& caller) {
  // A matching deny grant wins even when an allow grant for the same key would also match.
  if (auto denied = context.denied_command_grants.find(key);
      denied != context.denied_command_grants.end()) {
    for (const auto& grant : denied->second) {
      if (grant_matches(grant, caller)) return not_allowed(key);
    }
  }
  auto granted = context.command_grants.find(key);
  // A key with no allow entry at all is reported as denied, never as unknown.
  if (granted == context.command_grants.end()) return not_allowed(key);
  std::vector<const CommandGrant*> matching;
  for (const auto& grant : granted->second) {
    if (grant_matches(grant, caller)) matching.push_back(&grant);
  }
  if (matching.empty()) return not_allowed(key);
  // The pointers refer into the context's grant lists and stay valid only while that context is
  // unchanged.
  return matching;
}

Result<nlohmann::json> invoke_page_command(const ApplicationHandle& app, const Caller& caller,
                                           const PageCall& call) {
  // Access is checked before the key is parsed, so a key without a matching grant reports denied,
  // and only a granted key can report not found.
  auto granted = check_command_access(app.context(), call.command, caller);
  if (!granted) return granted.error();
  std::string_view key = call.command;
  const std::size_t bar = key.find('|');
  if (!key.starts_with(KEY_PREFIX) || bar == std::string_view::npos) return not_found(key);
  // For "plugin:dialog|open" the service is "dialog" and the command is "open"; the split is at
  // the first bar, so any further bars stay in the command.
  const std::string_view service = key.substr(KEY_PREFIX.size(), bar - KEY_PREFIX.size());
  const std::string_view command = key.substr(bar + 1);
  // The "app" service is served here and never looked up among plugins, and its calls are not
  // given the page's args.
  if (service == "app") {
    if (!app_service_has_command(command)) return not_found(key);
    return invoke_app_command(app, command);
  }
  Plugin* plugin = app.plugin_by_name(service);
  if (plugin == nullptr || !plugin->has_command(command)) return not_found(key);
  return plugin->invoke_command(app, command, call.args);
}

}  // namespace platform
