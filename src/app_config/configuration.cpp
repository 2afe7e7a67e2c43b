/*
 * Assembles the program's built-in configuration and turns it into the context that start-up runs
 * on. configuration() gathers the two windows, the icons and the plugin settings; build_context()
 * then adds the package identity, the window icon and the permission set. A version that does not
 * parse as semver comes back as an error instead of a context. The updater's endpoint and key are
 * read through one process-wide override slot.
 */
#include "app_config/configuration.h"

#include "app_config/updater_inputs.h"
#include "app_config/version.h"

namespace app_config {
namespace {

overridable::Value<std::optional<UpdaterInputs>>& updater_override() {
  // Constructed on the first call, so use during another file's static initialization is fine too.
  static overridable::Value<std::optional<UpdaterInputs>> value;
  return value;
}

WindowSpec settings_window() {
  WindowSpec window;
  window.label = kSettingsWindow;
  window.page = "/index.html";
  window.title = "Tarnwick";
  window.width = 720;
  window.height = 500;
  window.centered = true;
  window.resizable = true;
  window.shadow = true;
  return window;
}

WindowSpec recorder_window() {
  WindowSpec window;
  window.label = kRecorderWindow;
  window.page = "recorder.html";
  window.width = 300;
  window.height = 80;
  window.always_on_top = true;
  window.skip_taskbar = true;
  return window;
}

PluginSettings plugin_settings() {
  // Read anew on each call: an override reaches only configurations built while it is set, and one
  // already built keeps its endpoint and key.
  UpdaterInputs updater = updater_override().get().value_or(built_in_updater_inputs());
  PluginSettings plugins;
  plugins["deep-link"] = {{"desktop", {{"schemes", nlohmann::json::array({"tarnwick"})}}}};
  plugins["updater"] = {{"endpoints", nlohmann::json::array({updater.endpoint})},
                        {"pubkey", updater.pubkey}};
  return plugins;
}

}  // namespace

UpdaterInputs built_in_updater_inputs() {
  return {std::string(build_inputs::kUpdaterEndpoint), std::string(build_inputs::kUpdaterPubkey)};
}

ScopedUpdaterInputs::ScopedUpdaterInputs(UpdaterInputs inputs)
    : Scoped(updater_override(), std::move(inputs)) {}

AppConfiguration configuration() {
  AppConfiguration config;
  config.product_name = "Tarnwick";
  config.version = program_version();
  config.identifier = "com.tarnwick.desktop";
  config.windows = {settings_window(), recorder_window()};
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.icns", "icons/icon.ico"};
  config.plugins = plugin_settings();
  return config;
}

// The pointer leads into config.windows, so it holds only while that vector lives unchanged. An
// unknown label gives null.
const WindowSpec* find_window(const AppConfiguration& config, std::string_view label) {
  for (const auto& window : config.windows) {
    if (window.label == label) return &window;
  }
  return nullptr;
}

errors::Result<PackageIdentity> package_identity(const AppConfiguration& config) {
  auto version = parse_semver(config.version);
  if (!version) return errors::fail(version.error());
  return PackageIdentity{config.product_name, std::move(*version), "", "", "tarnwick"};
}

errors::Result<ApplicationContext> build_context(AppConfiguration config) {
  // Must come before the return, which moves config away: the identity reads the name and version
  // from it.
  auto package = package_identity(config);
  if (!package) return errors::fail(package.error());
  return ApplicationContext{std::move(config), std::move(*package), default_window_icon(),
                            access_control_list()};
}

}  // namespace app_config
