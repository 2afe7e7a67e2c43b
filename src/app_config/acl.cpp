#include "app_config/acl.h"

#include <fmt/format.h>

#include <vector>

#include "core/unicode_text.h"

namespace app_config {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// One permission (or default set) of the capability: the commands it grants
// under one plugin's keys. A command granted by two permissions carries two
// grants; they act as one.
struct Permission {
  std::string_view plugin;
  std::vector<std::string_view> commands;
};

// The capability of the two windows, resolved. The window plugin's named
// permissions come one by one, as the capability names them.
const Permission kCapability[] = {
    // The shell's core default sets.
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
              "resolve_directory"}},
    {"event", {"listen", "unlisten", "emit", "emit_to"}},
    {"window", {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size",
                "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused",
                "is_decorated", "is_resizable", "is_maximizable", "is_minimizable", "is_closable",
                "is_visible", "is_enabled", "title", "current_monitor", "primary_monitor",
                "monitor_from_point", "available_monitors", "cursor_position", "theme",
                "is_always_on_top", "internal_toggle_maximize"}},
    {"webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
    {"app", {"version", "name", "shell_version", "identifier", "bundle_type", "register_listener",
             "remove_listener"}},
    {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
    {"resources", {"close"}},
    {"menu", {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
              "create_default", "set_as_app_menu", "set_as_window_menu", "text", "set_text",
              "is_enabled", "set_enabled", "set_accelerator", "set_as_windows_menu_for_nsapp",
              "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon"}},
    {"tray", {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
              "set_visible", "set_temp_dir_path", "set_icon_as_template",
              "set_show_menu_on_left_click"}},
    // The window operations beyond the default set.
    {"window", {"center"}},
    {"window", {"close"}},
    {"window", {"hide"}},
    {"window", {"maximize"}},
    {"window", {"minimize"}},
    {"window", {"set_focus"}},
    {"window", {"set_position"}},
    {"window", {"set_size"}},
    {"window", {"show"}},
    {"window", {"start_dragging"}},
    {"window", {"unmaximize"}},
    {"window", {"is_maximized"}},
    // Launch at login: its default set, and its three permissions again by name.
    {"autostart", {"enable", "disable", "is_enabled"}},
    {"autostart", {"enable"}},
    {"autostart", {"disable"}},
    {"autostart", {"is_enabled"}},
    {"clipboard-manager", {"read_text"}},
    {"clipboard-manager", {"write_text"}},
    // The paste's own: the user's text kept and put back where the page need not carry it.
    {"clipboard-manager", {"keep_text", "put_back_text"}},
    // Dialogs: the default set ("message" also stands for ask and confirm), and save by name.
    {"dialog", {"message", "save", "open"}},
    {"dialog", {"save"}},
    {"global-shortcut", {"register"}},
    {"global-shortcut", {"unregister"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"process", {"exit", "restart"}},
    {"updater", {"check", "download", "install", "download_and_install"}},
    // Deep links: nothing.
};

// The opener's "allow-default-urls" grants no command, only this scope.
constexpr std::string_view kOpenerUrls[] = {"mailto:*", "tel:*", "http://*", "https://*"};

CommandGrant local_grant_for_both_windows() {
  CommandGrant grant;
  grant.windows = {Glob("recorder"), Glob("settings")};
  return grant;
}

bool origin_fits(const GrantOrigin& grant, const PageOrigin& page) {
  if (grant.local) return page.local;
  return !page.local && grant.remote_url && grant.remote_url->matches(page.url);
}

bool any_matches(const std::vector<Glob>& patterns, std::string_view label) {
  for (const auto& pattern : patterns) {
    if (pattern.matches(label)) return true;
  }
  return false;
}

}  // namespace

AccessControlList access_control_list() {
  AccessControlList acl;
  const CommandGrant grant = local_grant_for_both_windows();
  for (const auto& permission : kCapability) {
    for (auto command : permission.commands) {
      acl.allowed[fmt::format("{}{}|{}", kPluginPrefix, permission.plugin, command)].push_back(grant);
    }
  }
  ScopeLists& opener = acl.plugin_scopes["opener"];
  for (auto url : kOpenerUrls) opener.allow.push_back(nlohmann::json{{"url", url}});
  return acl;
}

std::vector<const CommandGrant*> check_command_access(const AccessControlList& acl,
                                                      std::string_view key,
                                                      std::string_view window,
                                                      std::string_view webview,
                                                      const PageOrigin& origin) {
  if (acl.denied.contains(key)) return {};
  auto granted = acl.allowed.find(key);
  if (granted == acl.allowed.end()) return {};
  std::vector<const CommandGrant*> admitted;
  for (const auto& grant : granted->second) {
    if (!origin_fits(grant.origin, origin)) continue;
    if (any_matches(grant.webviews, webview) || any_matches(grant.windows, window)) {
      admitted.push_back(&grant);
    }
  }
  return admitted;
}

std::string command_not_allowed(std::string_view key) {
  return fmt::format("Command {} not allowed by ACL", unicode::excerpt(key));
}

const ScopeLists* plugin_scope(const AccessControlList& acl, std::string_view plugin) {
  auto found = acl.plugin_scopes.find(plugin);
  return found == acl.plugin_scopes.end() ? nullptr : &found->second;
}

}  // namespace app_config
