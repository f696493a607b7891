// The permission manifests and the main window's command grants. The grants are compiled in as
// constants; the test resolves the capability "default" from the manifests by itself and holds
// the two against each other, so neither can change without the other.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "ostrevan/config/generated_context.h"
#include "ostrevan/embedded_assets.h"
#include "platform/page_commands.h"

namespace ostrevan::config {
namespace {

using platform::AccessPermission;
using platform::PermissionManifestTable;
using platform::PluginPermissionManifest;

// Builds the generated context on the first call from the embedded asset table and the asset CSP
// hash table, with an empty second argument. As a function-local static it is shared by every test
// in the binary, so tests only read it.
const platform::GeneratedContext& context() {
  static const auto built =
      build_generated_context(assets::EmbeddedAssetTable(), {}, assets::AssetCspHashTable());
  return built;
}

const PermissionManifestTable& manifests() {
  return context().permission_manifests;
}

// Looks a manifest up with at, so an unknown key throws std::out_of_range and fails the running
// test instead of yielding an empty manifest.
const PluginPermissionManifest& manifest(const std::string& key) {
  return manifests().at(key);
}

// Collects a map's keys in its iteration order. For ordered maps such as Resolved::allowed that is
// ascending key order, so comparing two results compares both the key sets and their order.
template <class Map>
std::vector<std::string> keys_of(const Map& map) {
  std::vector<std::string> keys;
  keys.reserve(map.size());
  for (const auto& [key, value] : map) keys.push_back(key);
  return keys;
}

// --- the capability, resolved from the manifests ------------------------------------------------

// What the capability "default" lists: the core services' defaults, the clipboard's image and
// text permissions, and the defaults of the other services it grants.
const std::vector<std::string> CAPABILITY = {"core:default",
                                             "clipboard-manager:allow-read-image",
                                             "clipboard-manager:allow-read-text",
                                             "clipboard-manager:allow-write-image",
                                             "clipboard-manager:allow-write-text",
                                             "deep-link:default",
                                             "dialog:default",
                                             "fs:default",
                                             "notification:default",
                                             "os:default",
                                             "shell:default",
                                             "store:default",
                                             "updater:default"};

// Accumulates what resolving permission references reaches. resolve only appends to it, so one
// Resolved can gather a whole capability.
struct Resolved {
  // Each command key maps to the permission identifiers that allowed it, in the order reached. A
  // command reached twice keeps both identifiers.
  std::map<std::string, std::vector<std::string>> allowed;  // command key to reaching permissions
  // Command keys named by the denied side of any reached permission.
  std::set<std::string> denied;
  std::vector<std::string> scoped;  // permissions reached that carry scope entries
};

// Turns a manifest key into the service name used in command keys. "core:window" becomes "window"
// by dropping the five-character "core:" prefix, while a key such as "fs" passes unchanged.
std::string service_of(const std::string& manifest_key) {
  return manifest_key.starts_with("core:") ? manifest_key.substr(5) : manifest_key;
}

// Expands one identifier of the manifest manifest_key depth first into out. It is tried as
// "default", then as a permission group, then as a plain permission. Only plain permissions add
// commands, so groups are walked down to their leaves. Each gtest ASSERT here returns from this
// call only, which ends that branch while sibling members still resolve.
void resolve(const std::string& manifest_key, const std::string& id, Resolved& out, int depth = 0) {
  // With the manifests here the deepest chain is core default, then core:path default, then a
  // permission, which is depth 2. Reaching 8 is therefore taken as a cycle.
  ASSERT_LT(depth, 8) << "a cycle through " << manifest_key << ":" << id;
  const auto found = manifests().find(manifest_key);
  ASSERT_NE(found, manifests().end()) << "no manifest " << manifest_key;
  const PluginPermissionManifest& m = found->second;
  // Resolves each member of a group. A bare identifier stays in the current manifest, while a
  // qualified one is split at its last colon, so "core:path:default" becomes manifest "core:path"
  // with identifier "default".
  auto members = [&](const platform::PermissionGroup& group) {
    for (const std::string& member : group.permission_ids) {
      const auto colon = member.rfind(':');
      if (colon == std::string::npos) {
        resolve(manifest_key, member, out, depth + 1);
      } else {
        resolve(member.substr(0, colon), member.substr(colon + 1), out, depth + 1);
      }
    }
  };
  // The default-group test checks that neither table uses the name "default", so here it means the
  // manifest's default_group, which must be present.
  if (id == "default") {
    ASSERT_TRUE(m.default_group.has_value()) << manifest_key;
    members(*m.default_group);
    return;
  }
  if (auto group = m.permission_groups.find(id); group != m.permission_groups.end()) {
    members(group->second);
    return;
  }
  // Anything left must be a plain permission. A missing one fails with the manifest and the
  // identifier.
  const auto permission = m.permissions.find(id);
  ASSERT_NE(permission, m.permissions.end()) << manifest_key << " has no " << id;
  // Commands are qualified by service: "read-dirs" in "fs" allows "exists", which becomes the key
  // "plugin:fs|exists".
  for (const std::string& command : permission->second.allowed_commands) {
    out.allowed[platform::command_key(service_of(manifest_key), command)].push_back(id);
  }
  for (const std::string& command : permission->second.denied_commands) {
    out.denied.insert(platform::command_key(service_of(manifest_key), command));
  }
  // A permission counts as scoped if either scope side is set, even when it lists no commands, so
  // a scope-only permission reached through a group is caught here.
  if (permission->second.scope_allow || permission->second.scope_deny) out.scoped.push_back(id);
}

// Resolves every CAPABILITY entry into one Resolved. Each entry is split at its last colon, so
// "core:default" becomes manifest "core" with "default", and "clipboard-manager:allow-read-text"
// becomes "clipboard-manager" with "allow-read-text".
Resolved resolve_capability() {
  Resolved out;
  for (const std::string& entry : CAPABILITY) {
    const auto colon = entry.rfind(':');
    resolve(entry.substr(0, colon), entry.substr(colon + 1), out);
  }
  return out;
}

// The single grant every compiled-in command must equal: a local context, the one compiled pattern
// "main", an empty list and no optional value.
platform::CommandGrant main_window_local_grant() {
  return platform::CommandGrant{platform::LocalContext{},
                                {platform::WildcardPattern::compile("main").value()},
                                {},
                                std::nullopt};
}

TEST(CommandGrants, AreTheCapabilityResolvedFromTheManifests) {
  const Resolved resolved = resolve_capability();
  // Both key lists come out in sorted order. Equality means the compiled grants cover exactly the
  // commands the capability reaches, none more and none fewer.
  EXPECT_EQ(keys_of(context().command_grants), keys_of(resolved.allowed));
  for (const auto& [key, grants] : context().command_grants) {
    // Each command carries exactly one grant, and it must be the main-window local grant. A second
    // grant or another pattern fails here.
    ASSERT_EQ(grants.size(), 1U) << key;
    EXPECT_EQ(grants.front(), main_window_local_grant()) << key;
  }
  // The capability reaches no deny side and no scoped permission. This matches the compiled
  // tables, which have no denied grants and no per-command scopes.
  EXPECT_TRUE(resolved.denied.empty());
  EXPECT_TRUE(context().denied_command_grants.empty());
  EXPECT_TRUE(resolved.scoped.empty()) << "no reached permission carries scope entries";
  EXPECT_TRUE(context().command_scopes.empty());
  // The only global scope is an "fs" entry with empty allow and deny lists. at throws if that
  // entry is absent.
  ASSERT_EQ(context().global_scopes.size(), 1U);
  EXPECT_TRUE(context().global_scopes.at("fs").allow.empty());
  EXPECT_TRUE(context().global_scopes.at("fs").deny.empty());
}

TEST(CommandGrants, KeysInByteOrderFromFirstToLast) {
  const auto keys = keys_of(context().command_grants);
  // 151 is the sum of the per-service counts below: 8+4+1+3+4+9+5+22+16+7+8+1+1+14+12+4+4+28.
  ASSERT_EQ(keys.size(), 151U);
  EXPECT_EQ(keys.front(), "plugin:app|bundle_type");
  EXPECT_EQ(keys.back(), "plugin:window|title");
  // The key is built through command_key from the constant rather than spelled out. Its two
  // neighbours pin where it sorts among the app commands.
  const std::string framework = platform::command_key("app", platform::FRAMEWORK_VERSION_COMMAND);
  const auto at = std::find(keys.begin(), keys.end(), framework);
  ASSERT_NE(at, keys.end());
  EXPECT_EQ(*(at - 1), "plugin:app|supports_multiple_windows");
  EXPECT_EQ(*(at + 1), "plugin:app|version");

  std::map<std::string, int> per_service;
  // Every key begins with the seven characters "plugin:", and the service runs up to the '|'. For
  // "plugin:fs|exists", find returns 9, giving substr(7, 2) == "fs".
  for (const auto& key : keys) per_service[key.substr(7, key.find('|') - 7)]++;
  const std::map<std::string, int> expected = {{"app", 8},           {"clipboard-manager", 4},
                                               {"deep-link", 1},     {"dialog", 3},
                                               {"event", 4},         {"fs", 9},
                                               {"image", 5},         {"menu", 22},
                                               {"notification", 16}, {"os", 7},
                                               {"path", 8},          {"resources", 1},
                                               {"shell", 1},         {"store", 14},
                                               {"tray", 12},         {"updater", 4},
                                               {"webview", 4},       {"window", 28}};
  EXPECT_EQ(per_service, expected);
}

TEST(CommandGrants, LeaveOutWhatNoDefaultReaches) {
  const auto& grants = context().command_grants;
  // These commands have permissions in the manifests, but no default in the capability reaches
  // them, so each must be absent from the grants.
  for (const char* key : {"plugin:clipboard-manager|clear", "plugin:clipboard-manager|write_html",
                          "plugin:os|hostname", "plugin:shell|execute", "plugin:deep-link|register",
                          "plugin:window|show", "plugin:window|set_title", "plugin:webview|print",
                          "plugin:fs|write_file"}) {
    EXPECT_EQ(grants.count(key), 0U) << key;
  }
  // Services the capability does not list add no key at all, even though global-shortcut and
  // window-state have manifests. single-instance has none.
  for (const auto& [key, grant] : grants) {
    EXPECT_FALSE(key.starts_with("plugin:global-shortcut|")) << key;
    EXPECT_FALSE(key.starts_with("plugin:window-state|")) << key;
    EXPECT_FALSE(key.starts_with("plugin:single-instance|")) << key;
  }
}

TEST(CommandGrants, FileSystemDefaultGivesNineNamesThroughItsGroups) {
  Resolved out;
  // Resolves only the fs default. Its group names two permissions and the deny-default group,
  // whose two permissions list no commands, so all nine keys come from create-app-specific-dirs
  // and read-app-specific-dirs-recursive.
  resolve("fs", "default", out);
  const std::vector<std::string> expected = {"plugin:fs|exists",
                                             "plugin:fs|mkdir",
                                             "plugin:fs|read_dir",
                                             "plugin:fs|read_file",
                                             "plugin:fs|read_text_file",
                                             "plugin:fs|read_text_file_lines",
                                             "plugin:fs|read_text_file_lines_next",
                                             "plugin:fs|scope-app-index",
                                             "plugin:fs|scope-app-recursive"};
  // "scope-app-index" and "scope-app-recursive" appear as command keys because those two
  // permissions list them among their allowed_commands, not because a scope permission was
  // reached.
  EXPECT_EQ(keys_of(out.allowed), expected);
  EXPECT_TRUE(out.denied.empty());
  EXPECT_TRUE(out.scoped.empty()) << "create-app-specific-dirs names scope-app-index, no scope";
}

// Expanding a default group member by member keeps the group's own order.
TEST(CommandGrants, DefaultGroupsExpandInTheirStoredOrder) {
  // Flattens a default group by looking each member up as a plain permission and concatenating its
  // allowed commands; denied commands are ignored. A member that is a group or a qualified
  // reference would make at throw, so this is used only on manifests whose defaults name
  // permissions directly.
  auto expand = [](const std::string& key) {
    std::vector<std::string> commands;
    for (const auto& member : manifest(key).default_group->permission_ids) {
      for (const auto& command : manifest(key).permissions.at(member).allowed_commands) {
        commands.push_back(command);
      }
    }
    return commands;
  };
  EXPECT_EQ(expand("os"), (std::vector<std::string>{"arch", "exe_extension", "family", "locale",
                                                    "os_type", "platform", "version"}));
  EXPECT_EQ(expand("updater"),
            (std::vector<std::string>{"check", "download", "install", "download_and_install"}));
  EXPECT_EQ(expand("dialog"), (std::vector<std::string>{"message", "save", "open"}));
  EXPECT_EQ(expand("window-state"),
            (std::vector<std::string>{"filename", "restore_state", "save_window_state"}));
  // An empty expansion means the default group has no member that allows a command. It does not
  // mean the group is missing; the next test requires every manifest to have one.
  EXPECT_TRUE(expand("global-shortcut").empty());
  EXPECT_TRUE(expand("clipboard-manager").empty());
  const auto window = expand("core:window");
  ASSERT_EQ(window.size(), 28U);
  EXPECT_EQ(window.front(), "get_all_windows");
  EXPECT_EQ(window.back(), "internal_toggle_maximize");
  // Index 2 is the third command of the app default's expansion, taken in stored member order.
  EXPECT_EQ(expand("core:app")[2], platform::FRAMEWORK_VERSION_COMMAND);
}

// --- the manifests -------------------------------------------------------------------------------

TEST(PermissionManifests, TwentyOneServicesWithTheirCountsInKeyOrder) {
  // Entries are listed in the manifest table's key order, and the counts add up to the 606 checked
  // below. "core" itself has no permissions, only a default group naming the other core manifests'
  // defaults.
  const std::vector<std::pair<std::string, std::size_t>> expected = {{"clipboard-manager", 12},
                                                                     {"core", 0},
                                                                     {"core:app", 30},
                                                                     {"core:event", 8},
                                                                     {"core:image", 10},
                                                                     {"core:menu", 44},
                                                                     {"core:path", 16},
                                                                     {"core:resources", 2},
                                                                     {"core:tray", 24},
                                                                     {"core:webview", 36},
                                                                     {"core:window", 156},
                                                                     {"deep-link", 8},
                                                                     {"dialog", 10},
                                                                     {"fs", 140},
                                                                     {"global-shortcut", 10},
                                                                     {"notification", 32},
                                                                     {"os", 16},
                                                                     {"shell", 10},
                                                                     {"store", 28},
                                                                     {"updater", 8},
                                                                     {"window-state", 6}};
  std::vector<std::pair<std::string, std::size_t>> actual;
  std::size_t total = 0;
  for (const auto& [key, m] : manifests()) {
    actual.emplace_back(key, m.permissions.size());
    total += m.permissions.size();
    // Only fs defines permission groups, 151 of them. Every other default names permissions, or,
    // for core, the defaults of other manifests.
    EXPECT_EQ(m.permission_groups.size(), key == "fs" ? 151U : 0U) << key;
    // No manifest declares a global scope schema.
    EXPECT_FALSE(m.global_scope_schema.has_value()) << key;
  }
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(total, 606U);
  // single-instance has no manifest, which matches the grant test finding no key for it.
  EXPECT_EQ(manifests().count("single-instance"), 0U);
}

TEST(PermissionManifests, EveryDefaultGroupIsPresentAndNamesWhatExists) {
  for (const auto& [key, m] : manifests()) {
    // The ASSERT stops at the first manifest without a default group, because the dereferences
    // below need one.
    ASSERT_TRUE(m.default_group.has_value()) << key;
    EXPECT_EQ(m.default_group->identifier, "default");
    EXPECT_EQ(m.default_group->description, "");
    EXPECT_EQ(m.permissions.count("default"), 0U) << key;
    EXPECT_EQ(m.permission_groups.count("default"), 0U) << key;
    std::set<std::string> seen;
    for (const auto& member : m.default_group->permission_ids) {
      EXPECT_TRUE(seen.insert(member).second) << key << " repeats " << member;
      // A default may reach deny permissions only through a group. The fs default lists
      // "deny-default", which passes because it is a group and not a permission.
      EXPECT_FALSE(member.starts_with("deny-") && m.permissions.count(member) != 0)
          << key << " grants a deny permission by default";
      // Only the core manifest may name members of other manifests. It may name only their
      // default, and only in a manifest that exists.
      const auto colon = member.rfind(':');
      if (colon != std::string::npos) {
        EXPECT_EQ(key, "core");
        EXPECT_EQ(member.substr(colon), ":default");
        EXPECT_EQ(manifests().count(member.substr(0, colon)), 1U) << member;
      } else {
        // A bare member must name exactly one permission or group of the same manifest, not both
        // and not neither.
        EXPECT_TRUE(m.permissions.count(member) + m.permission_groups.count(member) == 1)
            << key << " names " << member;
      }
    }
  }
  // The core default names the nine core manifests' defaults in this stored order, which differs
  // from the table's key order.
  EXPECT_EQ(manifest("core").default_group->permission_ids,
            (std::vector<std::string>{
                "core:path:default", "core:event:default", "core:window:default",
                "core:webview:default", "core:app:default", "core:image:default",
                "core:resources:default", "core:menu:default", "core:tray:default"}));
  // The store default's first member is "allow-load". This checks the stored member order, not a
  // sorted one.
  EXPECT_EQ(manifest("store").default_group->permission_ids.front(), "allow-load");
  EXPECT_EQ(manifest("core:webview").default_group->permission_ids.size(), 4U);
  EXPECT_EQ(manifest("core:app").default_group->permission_ids.size(), 8U);
}

// The permissions whose allowing side is not the one command their identifier names.
const std::set<std::pair<std::string, std::string>> DEPARTURES = {
    {"dialog", "allow-ask"},
    {"dialog", "allow-confirm"},
    {"dialog", "deny-ask"},
    {"dialog", "deny-confirm"},
    {"fs", "allow-read-text-file-lines"},
    {"fs", "allow-write-file"},
    {"fs", "deny-webview-data-linux"},
    {"fs", "deny-webview-data-windows"}};

// For every other allow- or deny- permission, the identifier is its one command with underscores
// turned into hyphens. A twin of the opposite kind must name the same command on its own side.
// Identifiers with neither prefix, such as scope- entries or read-dirs, are skipped.
TEST(PermissionManifests, AllowAndDenyPairsFollowTheRuleSaveTheDepartures) {
  for (const auto& [key, m] : manifests()) {
    for (const auto& [id, p] : m.permissions) {
      EXPECT_EQ(p.identifier, id);
      // No permission carries a description, a deny scope, platforms or a version, so scope_allow
      // is the only scope side any permission sets.
      EXPECT_FALSE(p.description || p.scope_deny || p.platforms || p.version) << key << " " << id;
      // A permission fills at most one side, allowed or denied.
      EXPECT_TRUE(p.allowed_commands.empty() || p.denied_commands.empty()) << key << " " << id;
      if (DEPARTURES.count({key, id}) != 0) continue;
      const bool allow = id.starts_with("allow-");
      if (!allow && !id.starts_with("deny-")) continue;
      const auto& commands = allow ? p.allowed_commands : p.denied_commands;
      ASSERT_EQ(commands.size(), 1U) << key << " " << id;
      std::string text = commands.front();
      // For example, command "read_text_file" becomes "read-text-file", so the identifier must be
      // "allow-read-text-file" or "deny-read-text-file".
      std::replace(text.begin(), text.end(), '_', '-');
      EXPECT_EQ(id, (allow ? "allow-" : "deny-") + text) << key;
      // Strips "allow-" (six characters) or "deny-" (five) and adds the other prefix, so
      // "allow-open" pairs with "deny-open".
      const std::string twin = allow ? "deny-" + id.substr(6) : "allow-" + id.substr(5);
      ASSERT_EQ(m.permissions.count(twin), 1U) << key << " " << id << " has no twin";
      const auto& twin_permission = m.permissions.at(twin);
      // The twin's first command is compared even when the twin is a departure. "deny-write-file"
      // checks that "allow-write-file" starts with "write_file", which holds although that
      // permission lists three commands.
      EXPECT_EQ(allow ? twin_permission.denied_commands.front()
                      : twin_permission.allowed_commands.front(),
                commands.front())
          << key << " " << id;
    }
  }
}

TEST(PermissionManifests, DialogAskAndConfirmGovernTheMessageCommand) {
  const auto& permissions = manifest("dialog").permissions;
  EXPECT_EQ(keys_of(permissions),
            (std::vector<std::string>{"allow-ask", "allow-confirm", "allow-message", "allow-open",
                                      "allow-save", "deny-ask", "deny-confirm", "deny-message",
                                      "deny-open", "deny-save"}));
  // Ask and confirm have identifiers of their own, yet they govern the same "message" command as
  // message does.
  for (const char* id : {"allow-ask", "allow-confirm", "allow-message"}) {
    EXPECT_EQ(permissions.at(id).allowed_commands, std::vector<std::string>{"message"}) << id;
    EXPECT_TRUE(permissions.at(id).denied_commands.empty()) << id;
  }
  for (const char* id : {"deny-ask", "deny-confirm", "deny-message"}) {
    EXPECT_EQ(permissions.at(id).denied_commands, std::vector<std::string>{"message"}) << id;
    EXPECT_TRUE(permissions.at(id).allowed_commands.empty()) << id;
  }
}

// Each case names two keys that must be neighbours in their table. Strings compare byte by byte,
// so a key sorts right before its own extensions. Since '-' sorts before any letter,
// "allow-set-max-size" comes before "allow-set-maximizable", and "scope-app-recursive" comes
// before "scope-appcache".
TEST(PermissionManifests, KeysComparePrefixFirst) {
  struct Neighbours {
    std::string manifest;
    bool groups;
    std::string key;
    std::string next;
  };
  const std::vector<Neighbours> cases = {
      {"core:event", false, "allow-emit", "allow-emit-to"},
      {"core:menu", false, "allow-remove", "allow-remove-at"},
      {"core:tray", false, "allow-set-icon", "allow-set-icon-as-template"},
      {"core:tray", false, "allow-set-icon-as-template", "allow-set-icon-with-as-template"},
      {"core:window", false, "allow-set-max-size", "allow-set-maximizable"},
      {"core:window", false, "allow-set-size", "allow-set-size-constraints"},
      {"global-shortcut", false, "allow-register", "allow-register-all"},
      {"store", false, "allow-get", "allow-get-store"},
      {"updater", false, "allow-download", "allow-download-and-install"},
      {"fs", false, "deny-watch", "deny-webview-data-linux"},
      {"fs", false, "deny-webview-data-windows", "deny-write"},
      {"fs", false, "create-app-specific-dirs", "deny-copy-file"},
      {"fs", false, "scope-app", "scope-app-index"},
      {"fs", false, "scope-app-recursive", "scope-appcache"},
      {"fs", false, "scope-temp-recursive", "scope-template"},
      {"fs", true, "allow-app-meta", "allow-app-meta-recursive"},
      {"fs", true, "allow-app-write-recursive", "allow-appcache-meta"},
      {"fs", true, "allow-temp-write-recursive", "allow-template-meta"},
  };
  for (const auto& c : cases) {
    const auto& m = manifest(c.manifest);
    const auto keys = c.groups ? keys_of(m.permission_groups) : keys_of(m.permissions);
    const auto at = std::find(keys.begin(), keys.end(), c.key);
    ASSERT_NE(at, keys.end()) << c.manifest << " " << c.key;
    // Guards the dereference of at + 1 when the found key is the last one.
    ASSERT_NE(at + 1, keys.end()) << c.manifest << " " << c.key;
    EXPECT_EQ(*(at + 1), c.next) << c.manifest;
  }
  const auto table = keys_of(manifests());
  // The manifest table follows the same order: "core:webview" sorts before "core:window" because
  // 'e' precedes 'i'.
  EXPECT_LT(std::find(table.begin(), table.end(), "core:webview"),
            std::find(table.begin(), table.end(), "core:window"));
  struct Ends {
    std::string manifest;
    std::string first;
    std::string last;
  };
  for (const auto& e :
       std::vector<Ends>{{"core:window", "allow-activity-name", "deny-unminimize"},
                         {"fs", "allow-copy-file", "write-files"},
                         {"global-shortcut", "allow-is-registered", "deny-unregister-all"}}) {
    const auto& permissions = manifest(e.manifest).permissions;
    // begin and rbegin give the smallest and the largest key, pinning both ends of each table.
    EXPECT_EQ(permissions.begin()->first, e.first);
    EXPECT_EQ(permissions.rbegin()->first, e.last);
  }
}

// --- the file-system manifest --------------------------------------------------------------------

std::vector<std::string> paths_of(const AccessPermission& permission) {
  // Requires scope_allow to hold a value. Each entry must be a ScopeMap with exactly one key,
  // "path", holding a string, or std::get or at throws.
  std::vector<std::string> paths;
  for (const auto& entry : *permission.scope_allow) {
    const auto& map = std::get<platform::ScopeMap>(entry.value);
    EXPECT_EQ(map.size(), 1U);
    paths.push_back(std::get<std::string>(map.at("path").value));
  }
  return paths;
}

TEST(FileSystemManifest, ScopePermissionsOverTheBaseDirectories) {
  const auto& permissions = manifest("fs").permissions;
  std::size_t scoped = 0;
  std::size_t entries = 0;
  for (const auto& [id, p] : permissions) {
    // Only permissions with an allow scope are counted. The deny side is never set, as the
    // departures test checks.
    if (!p.scope_allow) continue;
    ++scoped;
    EXPECT_TRUE(id.starts_with("scope-")) << id;
    EXPECT_TRUE(p.allowed_commands.empty() && p.denied_commands.empty()) << id;
    for (const auto& path : paths_of(p)) {
      ++entries;
      // Every path starts with a base-directory variable such as "$APPDATA".
      EXPECT_EQ(path[0], '$');
      if (id.ends_with("-index")) {
        EXPECT_FALSE(path.ends_with("/*") || path.ends_with("/**")) << id;
      } else if (id.ends_with("-recursive")) {
        EXPECT_FALSE(path.ends_with("/*")) << id;
      } else {
        EXPECT_FALSE(path.ends_with("/**")) << id;
      }
    }
  }
  // 75 scoped plus 65 others gives the 140 fs permissions counted in the manifest test, with 145
  // path entries among the scoped ones.
  EXPECT_EQ(scoped, 75U);
  EXPECT_EQ(permissions.size() - scoped, 65U);
  EXPECT_EQ(entries, 145U);
  // "scope" and "create-app-specific-dirs" have scope-like names but no allow scope, so they stay
  // outside the 75.
  EXPECT_FALSE(permissions.at("scope").scope_allow.has_value());
  EXPECT_FALSE(permissions.at("create-app-specific-dirs").scope_allow.has_value());

  EXPECT_EQ(paths_of(permissions.at("scope-appdata")),
            (std::vector<std::string>{"$APPDATA", "$APPDATA/*"}));
  EXPECT_EQ(paths_of(permissions.at("scope-appdata-index")), std::vector<std::string>{"$APPDATA"});
  EXPECT_EQ(paths_of(permissions.at("scope-appdata-recursive")),
            (std::vector<std::string>{"$APPDATA", "$APPDATA/**"}));
  // The app-wide forms cover five directories in this fixed order. Index has one entry for each,
  // while plain and recursive have two for each, hence 10.
  EXPECT_EQ(paths_of(permissions.at("scope-app-index")),
            (std::vector<std::string>{"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE",
                                      "$APPLOG"}));
  EXPECT_EQ(paths_of(permissions.at("scope-app")),
            (std::vector<std::string>{"$APPCONFIG", "$APPCONFIG/*", "$APPDATA", "$APPDATA/*",
                                      "$APPLOCALDATA", "$APPLOCALDATA/*", "$APPCACHE",
                                      "$APPCACHE/*", "$APPLOG", "$APPLOG/*"}));
  EXPECT_EQ(paths_of(permissions.at("scope-app-recursive")).size(), 10U);
  EXPECT_EQ(paths_of(permissions.at("scope-localdata")),
            (std::vector<std::string>{"$LOCALDATA", "$LOCALDATA/*"}));
}

TEST(FileSystemManifest, CommandPermissionsWithTheirOwnNames) {
  const auto& permissions = manifest("fs").permissions;
  struct Case {
    std::string id;
    std::vector<std::string> allowed;
    std::vector<std::string> denied;
  };
  // Several of these list commands that differ from their identifier, which is why they are
  // departures or fall outside the prefix rule. "create-app-specific-dirs" even lists
  // "scope-app-index", which then appears as a command key.
  const std::vector<Case> cases = {
      {"allow-read-text-file-lines", {"read_text_file_lines", "read_text_file_lines_next"}, {}},
      {"deny-read-text-file-lines", {}, {"read_text_file_lines"}},
      {"allow-read-text-file-lines-next", {"read_text_file_lines_next"}, {}},
      {"allow-write-file", {"write_file", "open", "write"}, {}},
      {"deny-write-file", {}, {"write_file"}},
      {"create-app-specific-dirs", {"mkdir", "scope-app-index"}, {}},
      {"deny-webview-data-linux", {}, {}},
      {"deny-webview-data-windows", {}, {}},
      {"scope", {}, {}},
      {"read-dirs", {"read_dir", "stat", "lstat", "fstat", "exists"}, {}},
      {"read-meta", {"read_dir", "stat", "lstat", "fstat", "exists", "size"}, {}},
      {"write-files",
       {"create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write", "write_file",
        "write_text_file"},
       {}},
  };
  for (const auto& c : cases) {
    const auto& p = permissions.at(c.id);
    EXPECT_EQ(p.allowed_commands, c.allowed) << c.id;
    EXPECT_EQ(p.denied_commands, c.denied) << c.id;
  }
  EXPECT_EQ(permissions.at("read-all").allowed_commands.size(), 14U);
  EXPECT_EQ(permissions.at("write-all").allowed_commands.front(), "mkdir");
  // This last command name is the "scope-app-recursive" key seen when resolving the fs default.
  EXPECT_EQ(permissions.at("read-app-specific-dirs-recursive").allowed_commands.back(),
            "scope-app-recursive");
}

TEST(FileSystemManifest, OneGroupPerDirectoryAndKindThenDenyDefault) {
  const auto& m = manifest("fs");
  const auto& groups = m.permission_groups;
  ASSERT_EQ(groups.size(), 151U);
  EXPECT_EQ(groups.begin()->first, "allow-app-meta");
  EXPECT_EQ(groups.rbegin()->first, "deny-default");
  std::size_t longest = 0;
  for (const auto& [id, group] : groups) {
    EXPECT_EQ(group.identifier, id);
    EXPECT_EQ(group.description, "");
    // Every group pairs exactly two plain permissions. In the examples below, these are a command
    // set such as "read-all" or "read-meta" and a scope permission.
    ASSERT_EQ(group.permission_ids.size(), 2U) << id;
    for (const auto& member : group.permission_ids) {
      EXPECT_EQ(m.permissions.count(member), 1U) << id << " names " << member;
    }
    longest = std::max(longest, id.size());
  }
  // The longest group identifier has 34 characters: "allow-" (6) plus "applocaldata" (12) plus
  // "-write" (6) plus "-recursive" (10).
  EXPECT_EQ(longest, std::string("allow-applocaldata-write-recursive").size());
  using Members = std::vector<std::string>;
  EXPECT_EQ(groups.at("allow-app-read").permission_ids, (Members{"read-all", "scope-app"}));
  EXPECT_EQ(groups.at("allow-video-meta").permission_ids,
            (Members{"read-meta", "scope-video-index"}));
  EXPECT_EQ(groups.at("allow-download-read").permission_ids,
            (Members{"read-all", "scope-download"}));
  EXPECT_EQ(groups.at("allow-download-meta-recursive").permission_ids,
            (Members{"read-meta", "scope-download-recursive"}));
  EXPECT_EQ(groups.at("allow-exe-write-recursive").permission_ids,
            (Members{"write-all", "scope-exe-recursive"}));
  // "deny-default" is a group, not a permission, so the fs default can name it without breaking
  // the no-deny-by-default rule. Its two permissions list no commands.
  EXPECT_EQ(groups.at("deny-default").permission_ids,
            (Members{"deny-webview-data-linux", "deny-webview-data-windows"}));
  EXPECT_EQ(
      m.default_group->permission_ids,
      (Members{"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"}));
  EXPECT_EQ(m.permissions.count("deny-default"), 0U);
}

}  // namespace
}  // namespace ostrevan::config
