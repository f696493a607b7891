// The permission vocabulary of the services and the resolved command grants the dispatcher
// checks page calls against. Built once from constants and only read afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/result.h"

namespace platform {

// --- scope values ------------------------------------------------------------------------------

struct ScopeItem;
using ScopeList = std::vector<ScopeItem>;
// Ordered by the bytes of the keys; std::string compares as unsigned bytes, a prefix first.
using ScopeMap = std::map<std::string, ScopeItem>;
using ScopeNumber = std::variant<std::int64_t, double>;

// A value of the shape of a JSON value, as the services' scope lists hold it.
struct ScopeItem {
  std::variant<std::nullptr_t, bool, ScopeNumber, std::string, ScopeList, ScopeMap> value;

  friend bool operator==(const ScopeItem&, const ScopeItem&) = default;
};

// An insert under a present key replaces the value and hands the old one back.
std::optional<ScopeItem> scope_value_map_insert(ScopeMap& map, std::string key, ScopeItem value);

// --- manifests ---------------------------------------------------------------------------------

struct AccessPermission {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<ScopeList> scope_allow;
  std::optional<ScopeList> scope_deny;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::uint64_t> version;

  friend bool operator==(const AccessPermission&, const AccessPermission&) = default;
};

// A member names a permission or group of the same manifest, or, as "KEY:ID", the identifier ID
// in the manifest KEY, where "default" is that manifest's default group.
struct PermissionGroup {
  std::string identifier;
  std::string description;
  std::vector<std::string> permission_ids;

  friend bool operator==(const PermissionGroup&, const PermissionGroup&) = default;
};

using PermissionMap = std::map<std::string, AccessPermission>;
using PermissionGroupMap = std::map<std::string, PermissionGroup>;

struct PluginPermissionManifest {
  std::optional<PermissionGroup> default_group;
  PermissionMap permissions;
  PermissionGroupMap permission_groups;
  std::optional<nlohmann::json> global_scope_schema;
};

// Service name to its manifest, in byte order of the names.
using PermissionManifestTable = std::map<std::string, PluginPermissionManifest>;

// Each insert stores the value under its identifier (or the given key) and hands back the value
// it replaced.
std::optional<AccessPermission> permission_map_insert(PermissionMap& map,
                                                      AccessPermission permission);
std::optional<PermissionGroup> permission_group_map_insert(PermissionGroupMap& map,
                                                           PermissionGroup group);
std::optional<PluginPermissionManifest> manifest_map_insert(PermissionManifestTable& table,
                                                            std::string key,
                                                            PluginPermissionManifest manifest);

// --- command grants ----------------------------------------------------------------------------

// A shell-style wildcard pattern ("*", "?", bracket classes with ranges and "!" or "^" for
// negation, "\" quoting the next character), compiled once and matched case-sensitively against
// a whole text. "?" and a class take one UTF-8 character.
class WildcardPattern {
 public:
  static Result<WildcardPattern> compile(std::string_view text);

  bool matches(std::string_view text) const;
  const std::string& text() const { return text_; }

  friend bool operator==(const WildcardPattern& a, const WildcardPattern& b) {
    return a.text_ == b.text_;
  }

  struct Range {
    char32_t first;
    char32_t last;
  };
  struct Token {
    enum class Kind { literal, any_char, any_run, char_class };
    Kind kind;
    std::string literal;
    std::vector<Range> ranges;
    bool negated = false;
  };

 private:
  std::string text_;
  std::vector<Token> tokens_;
  bool plain_ = true;  // no wildcard: a byte comparison decides
};

struct LocalContext {
  friend bool operator==(const LocalContext&, const LocalContext&) = default;
};
struct RemoteContext {
  WildcardPattern url;  // matched against the calling page's whole URL
  friend bool operator==(const RemoteContext&, const RemoteContext&) = default;
};
using ExecutionContext = std::variant<LocalContext, RemoteContext>;

struct CommandGrant {
  ExecutionContext execution_context;
  std::vector<WildcardPattern> window_patterns;
  std::vector<WildcardPattern> webview_patterns;
  std::optional<std::uint64_t> scope_id;

  friend bool operator==(const CommandGrant&, const CommandGrant&) = default;
};

// Command key ("plugin:SERVICE|COMMAND") to its grants, in byte order of the keys.
using CommandAccessTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

struct ScopeLists {
  ScopeList allow;
  ScopeList deny;
};
using CommandScopeTable = std::map<std::uint64_t, ScopeLists>;
using GlobalScopeTable = std::map<std::string, ScopeLists>;

// The key under which a page calls `command` of `service`.
std::string command_key(std::string_view service, std::string_view command);

}  // namespace platform
