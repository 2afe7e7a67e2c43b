// The application configuration built into the program: its identity, the two
// windows the shell creates at start-up, the security settings of the pages
// and the settings of the shell's plugins. Nothing of it is read from disk and
// nothing changes it while the program runs.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_config/acl.h"
#include "app_config/semver.h"
#include "app_config/window_icon.h"
#include "core/errors.h"
#include "core/overridable.h"

namespace app_config {

inline constexpr std::string_view kSettingsWindow = "settings";
inline constexpr std::string_view kRecorderWindow = "recorder";

// One window, created hidden when the shell starts. Sizes are logical points.
// What is not here (position, minimum and maximum size, user agent, theme,
// background colour, developer tools, ...) is left to the shell's defaults.
struct WindowSpec {
  std::string label;
  std::string page;  // path under the program's own origin; "recorder.html" is "/recorder.html"
  std::string title;
  double width = 0;
  double height = 0;
  bool create_at_start = true;
  bool visible_at_start = false;
  bool centered = false;
  bool resizable = false;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool transparent = true;
  bool decorations = false;  // the native frame and title bar
  bool shadow = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus_when_created = true;
  bool focusable = true;
  bool file_drop_handling = true;  // the shell takes dropped files; a drop never navigates the page
  bool link_previews = true;
  // All off for both windows.
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_bottom = false;
  bool on_all_workspaces = false;
  bool content_protected = false;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  bool zoom_hotkeys = false;
  bool browser_extensions = false;
  bool https_page_scheme = false;
  bool scripts_disabled = false;
  bool private_browsing = false;
  bool input_accessory_view_disabled = false;

  bool operator==(const WindowSpec&) const = default;
};

// Pages call the bridge directly, with no isolation layer in between.
enum class IpcPattern { Direct };

struct SecuritySettings {
  std::optional<std::string> content_security_policy;  // none: pages are served without one
  std::optional<std::string> development_content_security_policy;
  bool policy_rewriting_disabled = false;
  bool freeze_prototype = false;
  bool asset_protocol = false;  // pages never load local files
  std::vector<std::string> asset_protocol_scope;
  IpcPattern ipc = IpcPattern::Direct;
  std::vector<std::string> capabilities;  // empty: the whole permission set applies
  std::map<std::string, std::string> extra_headers;

  bool operator==(const SecuritySettings&) const = default;
};

// Plugin name to its settings: "deep-link" and "updater".
using PluginSettings = std::map<std::string, nlohmann::json>;

struct AppConfiguration {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::optional<std::string> main_executable_name;
  std::vector<WindowSpec> windows;  // "settings", then "recorder"
  SecuritySettings security;
  // No tray icon here: the shell builds the tray in code.
  bool macos_private_api = true;
  bool global_page_api = false;  // pages import the bridge from the shared script chunk
  std::string frontend = "../dist";
  std::vector<std::string> bundle_icons;  // for packaging; windows use the default window icon
  PluginSettings plugins;
};

struct PackageIdentity {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// What the shell is started with, apart from the asset table, which the shell
// itself holds. It never changes afterwards, so any thread may read it.
struct ApplicationContext {
  AppConfiguration config;
  PackageIdentity package;
  WindowIcon default_window_icon;
  AccessControlList acl;
};

// Where the updater looks for updates and the key that signs them. Both are
// build inputs (TARNWICK_UPDATER_ENDPOINT, TARNWICK_UPDATER_PUBKEY): no key is
// kept in the sources. An empty key means the build verifies no update.
struct UpdaterInputs {
  std::string endpoint;
  std::string pubkey;  // minisign public key file, base64 (152 characters)
};
UpdaterInputs built_in_updater_inputs();

// Tests give the updater an endpoint and a key of their own for a while.
class ScopedUpdaterInputs : overridable::Scoped<std::optional<UpdaterInputs>> {
 public:
  explicit ScopedUpdaterInputs(UpdaterInputs inputs);
};

// The built-in configuration (with the updater inputs in force now).
AppConfiguration configuration();

// The window of this label in the configuration, or null.
const WindowSpec* find_window(const AppConfiguration& config, std::string_view label);

// The package identity; fails when the version text is not a semantic version.
errors::Result<PackageIdentity> package_identity(const AppConfiguration& config);

// Builds the context from a configuration: its identity (the version must
// parse), the default window icon and the permission set.
errors::Result<ApplicationContext> build_context(AppConfiguration config = configuration());

}  // namespace app_config
