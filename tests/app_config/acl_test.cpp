/*
 * Checks which commands the pages may call and which URLs they may hand to the system. The
 * built-in access list is compared with a copy written out by hand, so a grant added or lost shows
 * up as a difference. A command check takes the key, the window, the webview and the page's origin
 * and returns the grants that match, where none means refused. Those grants then go on to the URL
 * check, which joins their own scopes with the scope of the opener plugin. Glob patterns decide
 * the matches at both stages. Tests that need other rules change their own copy of the list.
 */
#include "app_config/acl.h"

#include <gtest/gtest.h>

#include <set>

#include "app_config/opener_scope.h"

namespace {

using app_config::access_control_list;
using app_config::check_command_access;
using app_config::Glob;
using app_config::PageOrigin;

// Every plugin command key the pages are granted, written out once more.
const std::set<std::string> kGrantedKeys = {
    "plugin:app|bundle_type", "plugin:app|identifier", "plugin:app|name",
    "plugin:app|register_listener", "plugin:app|remove_listener", "plugin:app|version",
    "plugin:app|shell_version",
    "plugin:autostart|disable", "plugin:autostart|enable", "plugin:autostart|is_enabled",
    "plugin:clipboard-manager|read_text", "plugin:clipboard-manager|write_text",
    "plugin:clipboard-manager|keep_text", "plugin:clipboard-manager|put_back_text",
    "plugin:dialog|message", "plugin:dialog|open", "plugin:dialog|save",
    "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
    "plugin:global-shortcut|register", "plugin:global-shortcut|unregister",
    "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|get", "plugin:menu|insert",
    "plugin:menu|is_checked", "plugin:menu|is_enabled", "plugin:menu|items", "plugin:menu|new",
    "plugin:menu|popup", "plugin:menu|prepend", "plugin:menu|remove", "plugin:menu|remove_at",
    "plugin:menu|set_accelerator", "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked",
    "plugin:menu|set_enabled", "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text",
    "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir",
    "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname", "plugin:path|is_absolute",
    "plugin:path|join", "plugin:path|normalize", "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:process|exit", "plugin:process|restart",
    "plugin:resources|close",
    "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template", "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click", "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title", "plugin:tray|set_tooltip", "plugin:tray|set_visible",
    "plugin:updater|check", "plugin:updater|download", "plugin:updater|download_and_install",
    "plugin:updater|install",
    "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position", "plugin:webview|webview_size",
    "plugin:window|available_monitors", "plugin:window|current_monitor",
    "plugin:window|cursor_position", "plugin:window|get_all_windows", "plugin:window|inner_position",
    "plugin:window|inner_size", "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top", "plugin:window|is_closable", "plugin:window|is_decorated",
    "plugin:window|is_enabled", "plugin:window|is_focused", "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable", "plugin:window|is_maximized", "plugin:window|is_minimizable",
    "plugin:window|is_minimized", "plugin:window|is_resizable", "plugin:window|is_visible",
    "plugin:window|monitor_from_point", "plugin:window|outer_position", "plugin:window|outer_size",
    "plugin:window|primary_monitor", "plugin:window|scale_factor", "plugin:window|theme",
    "plugin:window|title",
    "plugin:window|center", "plugin:window|close", "plugin:window|hide", "plugin:window|maximize",
    "plugin:window|minimize", "plugin:window|set_focus", "plugin:window|set_position",
    "plugin:window|set_size", "plugin:window|show", "plugin:window|start_dragging",
    "plugin:window|unmaximize",
};

// Granted twice: by a default set and again by name.
const std::set<std::string> kDoubleGrants = {
    "plugin:autostart|disable", "plugin:autostart|enable", "plugin:autostart|is_enabled",
    "plugin:dialog|save", "plugin:window|is_maximized"};

TEST(AclTest, GrantsExactlyTheListedKeysToLocalPagesOfBothWindows) {
  auto acl = access_control_list();
  std::set<std::string> keys;
  for (const auto& [key, grants] : acl.allowed) {
    keys.insert(key);
    SCOPED_TRACE(key);
    // A key listed twice keeps both grants instead of being merged, so the expected count depends
    // on the hand-written set of double grants.
    EXPECT_EQ(grants.size(), kDoubleGrants.contains(key) ? 2u : 1u);
    for (const auto& grant : grants) {
      EXPECT_TRUE(grant.origin.local);
      // The order counts as well: the recorder comes before the settings window.
      EXPECT_EQ(grant.windows, (std::vector<Glob>{Glob("recorder"), Glob("settings")}));
      // No grant names a webview, so access depends on the window label alone.
      EXPECT_TRUE(grant.webviews.empty());
      // No grant brings entries of its own; any limit on arguments comes from the plugin's scope,
      // checked below.
      EXPECT_EQ(grant.scope_id, std::nullopt);
    }
  }
  // Equality works both ways: it fails for a granted key missing from the list and for a listed
  // key that is not granted. A new command has to be added in both places.
  EXPECT_EQ(keys, kGrantedKeys);
  EXPECT_TRUE(acl.denied.empty());
  EXPECT_TRUE(acl.grant_scopes.empty());
  // The app's own commands, which have no "plugin:" prefix, are not governed by this list.
  EXPECT_FALSE(acl.app_commands_checked);
  ASSERT_EQ(acl.plugin_scopes.size(), 1u);
  ASSERT_NE(app_config::plugin_scope(acl, "opener"), nullptr);
  // The only plugin scope. Each entry is a URL pattern that names no program, which is why opening
  // a URL with a chosen program is refused further down.
  EXPECT_EQ(app_config::plugin_scope(acl, "opener")->allow,
            (std::vector<nlohmann::json>{{{"url", "mailto:*"}}, {{"url", "tel:*"}},
                                         {{"url", "http://*"}}, {{"url", "https://*"}}}));
  EXPECT_TRUE(app_config::plugin_scope(acl, "opener")->deny.empty());
  // A plugin without a scope gives null rather than an empty scope, so callers must test for it.
  EXPECT_EQ(app_config::plugin_scope(acl, "updater"), nullptr);
}

TEST(AclTest, CheckCommandAccess) {
  auto acl = access_control_list();
  // Every refused case differs from an accepted one in a single respect: the command, the label's
  // case, a trailing space, an empty label, the origin or the form of the key.
  struct Case {
    const char* key;
    const char* window;
    PageOrigin origin;
    size_t grants;  // 0: refused
  } cases[] = {
      {"plugin:window|hide", "settings", PageOrigin::own(), 1},
      {"plugin:window|hide", "recorder", PageOrigin::own(), 1},
      {"plugin:window|set_title", "settings", PageOrigin::own(), 0},
      {"plugin:window|set_title", "recorder", PageOrigin::own(), 0},
      {"plugin:deep-link|get_current", "settings", PageOrigin::own(), 0},
      {"plugin:clipboard-manager|read_text", "recorder", PageOrigin::own(), 1},
      {"plugin:clipboard-manager|read_image", "recorder", PageOrigin::own(), 0},
      {"plugin:dialog|message", "settings", PageOrigin::own(), 1},
      {"plugin:autostart|enable", "settings", PageOrigin::own(), 2},
      {"plugin:window|hide", "other", PageOrigin::own(), 0},
      {"plugin:window|hide", "Settings", PageOrigin::own(), 0},
      {"plugin:window|hide", "settings ", PageOrigin::own(), 0},
      {"plugin:window|hide", "", PageOrigin::own(), 0},
      {"plugin:window|hide", "settings", PageOrigin::remote("https://example.com/"), 0},
      {"plugin:window", "settings", PageOrigin::own(), 0},
      {"plugin:Window|hide", "settings", PageOrigin::own(), 0},
      {"get_settings", "settings", PageOrigin::own(), 0},  // not a plugin key: not this check's business
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " from " + c.window);
    // The window's label is passed for the webview too, as in a window that holds one webview of
    // the same name.
    auto grants = check_command_access(acl, c.key, c.window, c.window, c.origin);
    // The number matters, not just whether there is a grant: a key granted twice, such as
    // "plugin:autostart|enable", must return both grants, because each may carry its own scope.
    EXPECT_EQ(grants.size(), c.grants);
  }
  EXPECT_EQ(app_config::command_not_allowed("plugin:window|set_title"),
            "Command plugin:window|set_title not allowed by ACL");
}

TEST(AclTest, ADeniedKeyIsRefusedAndRemoteGrantsNeedTheirUrl) {
  auto acl = access_control_list();
  // The same grant is now both allowed and denied, and the denial wins. Only this local copy of
  // the list is changed.
  acl.denied["plugin:window|hide"].push_back(acl.allowed.at("plugin:window|hide").front());
  EXPECT_TRUE(
      check_command_access(acl, "plugin:window|hide", "settings", "settings", PageOrigin::own()).empty());

  app_config::CommandGrant remote;
  // The false marks a grant that is not for local pages; the pattern then says which remote
  // addresses it covers.
  remote.origin = {false, Glob("https://docs.example/*")};
  remote.webviews = {Glob("help-*")};
  // Replaces the grant that the key had, so local pages lose the command for the rest of this
  // test.
  acl.allowed["plugin:window|show"] = {remote};
  // The window is "settings" throughout, and the remote grant lists no windows, so only the URL
  // and the webview label can make a difference.
  auto at = [&](std::string url, const char* webview) {
    auto origin = PageOrigin::remote(url);
    return check_command_access(acl, "plugin:window|show", "settings", webview, origin).size();
  };
  EXPECT_EQ(at("https://docs.example/a/b", "help-1"), 1u);  // a webview pattern suffices
  // The slash after the host in the pattern is what refuses this: without it the star would also
  // cover hosts that merely begin with the same text.
  EXPECT_EQ(at("https://docs.example.evil/", "help-1"), 0u);
  // The URL fits, but "settings" does not match "help-*" and the grant names no window to fall
  // back on.
  EXPECT_EQ(at("https://docs.example/a", "settings"), 0u);
  EXPECT_TRUE(
      check_command_access(acl, "plugin:window|show", "settings", "help-1", PageOrigin::own()).empty());
}

TEST(GlobTest, StarSpansAnythingCaseCountsWholeTextOnly) {
  // A star may stand for nothing, but the fixed text around it must be there in full and in order.
  // "a*b*c" fits "abcbc" when the first star is empty and the second takes "cb"; "*.opus" fits
  // "x.opus.opus" only if the star reaches past the first ".opus", so a matcher must be able to go
  // back and try a longer stretch.
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  } cases[] = {
      {"settings", "settings", true},
      {"settings", "Settings", false},
      {"settings", "settings2", false},
      {"settings", "my-settings", false},
      {"*", "", true},
      {"*", "a/b/c", true},
      {"https://*", "https://x/y/z?q#f", true},
      {"https://*", "HTTPS://x", false},
      {"https://*", "https:/", false},
      {"a*b*c", "a--b--c", true},
      {"a*b*c", "abcbc", true},
      {"a*b*c", "a--b--", false},
      {"*.opus", "x.opus.opus", true},
      {"a?c", "abc", false},  // only "*" is special
      {"a?c", "a?c", true},
      {"**", "anything", true},
      {"", "", true},
      {"", "x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Glob(c.pattern).matches(c.text), c.matches) << c.pattern << " ~ " << c.text;
  }
  // No blow-up on patterns that backtrack.
  std::string many_stars(50, '*');
  // No "b" occurs in the text, so the match must fail. A matcher that tried every way to share
  // 5000 letters among 50 stars would practically never finish.
  EXPECT_FALSE(Glob(many_stars + "b").matches(std::string(5000, 'a')));
}

TEST(OpenerScopeTest, OpensWebMailAndPhoneUrlsWithNoProgramOnly) {
  auto acl = access_control_list();
  // The URL check needs the grants that the command check returned, just as a real call passes
  // from one to the other.
  auto grants =
      check_command_access(acl, "plugin:opener|open_url", "settings", "settings", PageOrigin::own());
  ASSERT_EQ(grants.size(), 1u);
  struct Case {
    const char* url;
    std::optional<std::string> with;
    const char* refusal;  // null: opened
  } cases[] = {
      {"https://tarnwick.app/signin?session=ab12", std::nullopt, nullptr},
      {"http://example.com", std::nullopt, nullptr},
      {"mailto:help@tarnwick.app", std::nullopt, nullptr},
      {"tel:+4930123", std::nullopt, nullptr},
      {"HTTPS://tarnwick.app", std::nullopt, "Not allowed to open url HTTPS://tarnwick.app"},
      {"file:///etc/passwd", std::nullopt, "Not allowed to open url file:///etc/passwd"},
      {"javascript:alert(1)", std::nullopt, "Not allowed to open url javascript:alert(1)"},
      {" https://x", std::nullopt, "Not allowed to open url  https://x"},
      {"", std::nullopt, "Not allowed to open url "},
      {"https://tarnwick.app", "firefox", "Not allowed to open url https://tarnwick.app with firefox"},
  };
  for (const auto& c : cases) {
    auto opened = app_config::check_open_url(acl, grants, c.url, c.with);
    if (!c.refusal) {
      EXPECT_TRUE(opened) << c.url;
    } else {
      // Must stop the test here, because reading error() from a result that succeeded is
      // undefined.
      ASSERT_FALSE(opened) << c.url;
      EXPECT_EQ(opened.error(), c.refusal);
    }
  }
}

TEST(OpenerScopeTest, DenyEntriesAndGrantScopesCount) {
  auto acl = access_control_list();
  acl.plugin_scopes["opener"].deny.push_back({{"url", "https://blocked.example/*"}});
  // Even with an empty list of grants the plugin's own scope still applies, to refuse here and to
  // allow in the next line.
  EXPECT_FALSE(app_config::check_open_url(acl, {}, "https://blocked.example/x", std::nullopt));
  EXPECT_TRUE(app_config::check_open_url(acl, {}, "https://open.example/x", std::nullopt));

  // A grant's own scope adds its entries; an entry naming a program admits that program only.
  app_config::CommandGrant grant;
  // The number is only a link: it must equal the key under which the scope is stored in
  // grant_scopes.
  grant.scope_id = 7;
  acl.grant_scopes[7].allow.push_back({{"url", "file:///tmp/*"}, {"app", "viewer"}});
  // The check takes pointers to grants, so the grant must stay alive while this array is in use.
  const app_config::CommandGrant* grants[] = {&grant};
  EXPECT_TRUE(app_config::check_open_url(acl, grants, "file:///tmp/a", std::string("viewer")));
  // An entry that names a program does not cover opening with the default one, so leaving the
  // program out is refused like naming a wrong one.
  EXPECT_FALSE(app_config::check_open_url(acl, grants, "file:///tmp/a", std::nullopt));
  EXPECT_FALSE(app_config::check_open_url(acl, grants, "file:///tmp/a", std::string("other")));
  // The same URL and program, but without the grant: its scope is in the list, yet it counts only
  // for calls made under that grant.
  EXPECT_FALSE(app_config::check_open_url(acl, {}, "file:///tmp/a", std::string("viewer")));
}

}  // namespace
