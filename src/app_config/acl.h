// The permission set of the pages: which of the shell's plugin commands
// ("plugin:<plugin>|<command>") a page may invoke, from which window, and the
// URL scope of the opener. The program's own commands (keys without the
// "plugin:" prefix) have no entries here and are not checked by it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_config/glob.h"

namespace app_config {

// Where the calling page comes from: one of the program's own pages (served
// from its asset table), or a page of any other origin.
struct PageOrigin {
  bool local = true;
  std::string url;  // a remote page's URL

  static PageOrigin own() { return {}; }
  static PageOrigin remote(std::string url) { return {false, std::move(url)}; }
};

// The pages a grant admits: local pages, or remote pages whose URL matches.
struct GrantOrigin {
  bool local = true;
  std::optional<Glob> remote_url;

  bool operator==(const GrantOrigin&) const = default;
};

// One grant of one command key.
struct CommandGrant {
  GrantOrigin origin;
  std::vector<Glob> windows;   // matched against the calling window's label
  std::vector<Glob> webviews;  // matched against the calling webview's label
  std::optional<uint64_t> scope_id;

  bool operator==(const CommandGrant&) const = default;
};

// Allow and deny lists of scope values; only the plugin that owns a scope
// reads its values (the opener's are {"url": <pattern>}).
struct ScopeLists {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;

  bool operator==(const ScopeLists&) const = default;
};

using GrantMap = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

struct AccessControlList {
  bool app_commands_checked = false;  // keys without "plugin:" go straight to the command table
  GrantMap allowed;                   // one grant per time the permission set grants the key
  GrantMap denied;
  std::map<uint64_t, ScopeLists> grant_scopes;
  std::map<std::string, ScopeLists, std::less<>> plugin_scopes;
};

// The program's permission set: every grant is for local pages in the
// windows "recorder" and "settings"; nothing is denied.
AccessControlList access_control_list();

// The grants of `key` that admit a page of this origin in this window or
// webview; empty means refused. A denied key is refused whatever it is granted.
std::vector<const CommandGrant*> check_command_access(const AccessControlList& acl,
                                                      std::string_view key,
                                                      std::string_view window,
                                                      std::string_view webview,
                                                      const PageOrigin& origin);

// The refusal a page gets for a plugin command the set does not grant it:
// "Command <key> not allowed by ACL", naming the key as the page sent it.
std::string command_not_allowed(std::string_view key);

// The scope lists of a plugin, or null.
const ScopeLists* plugin_scope(const AccessControlList& acl, std::string_view plugin);

}  // namespace app_config
