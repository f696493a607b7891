// Commands that pages call: the check against the command grants, the services that answer, and
// the refusals a page's promise is rejected with.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/permissions.h"
#include "platform/result.h"

namespace platform {

struct GeneratedContext;
class ApplicationHandle;

// The application service's command that reports the framework's own version.
inline constexpr std::string_view FRAMEWORK_VERSION_COMMAND = "ui_framework_version";
// The framework's own version, the answer to that command.
std::string_view framework_version();

// Where a call comes from: a page of the application protocol is local, any other page remote.
struct CallerOrigin {
  enum class Kind { local, remote };
  Kind kind = Kind::remote;
  std::string url;
};
CallerOrigin caller_origin(std::string_view page_url);

struct Caller {
  CallerOrigin origin;
  std::string window_label;
  std::string webview_label;
};

// One call as a page sends it: {"cmd": KEY, "args": {...}}; "args" may be left out.
struct PageCall {
  std::string command;
  nlohmann::json args = nlohmann::json::object();
};
Result<PageCall> parse_page_call(std::string_view text);

// The grants under `key` that let `caller` in. Refused ("Command KEY not allowed by ACL", kind
// denied) when a denying grant matches or no granting one does.
Result<std::vector<const CommandGrant*>> check_command_access(const GeneratedContext& context,
                                                              std::string_view key,
                                                              const Caller& caller);

// Checks the call and hands it to the service that answers it. "Command KEY not found" (kind
// not_found) when the check passes but no service has that command.
Result<nlohmann::json> invoke_page_command(const ApplicationHandle& app, const Caller& caller,
                                           const PageCall& call);

}  // namespace platform
