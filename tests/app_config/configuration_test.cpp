/*
 * Pins down the built-in configuration: the app's identity, its two windows, the security and
 * plugin settings, and the icon. The configuration is a plain value, made by a function and
 * compared with values written out here. From it, package_identity() derives the package data, and
 * build_context() joins configuration, identity, icon and access list or fails with a message. The
 * updater's endpoint and key can be replaced for a limited scope, which affects configurations
 * made during that time.
 */
#include "app_config/configuration.h"

#include <gtest/gtest.h>

namespace {

using app_config::WindowSpec;

TEST(ConfigurationTest, IdentityAndPackaging) {
  auto config = app_config::configuration();
  EXPECT_EQ(config.product_name, "Tarnwick");
  EXPECT_EQ(config.version, "1.0.21");
  EXPECT_EQ(config.identifier, "com.tarnwick.desktop");
  EXPECT_EQ(config.main_executable_name, std::nullopt);
  EXPECT_TRUE(config.macos_private_api);
  EXPECT_FALSE(config.global_page_api);
  EXPECT_EQ(config.frontend, "../dist");
  EXPECT_EQ(config.bundle_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                      "icons/icon.icns", "icons/icon.ico"}));

  // Can fail, since the version text has to be parsed; hence the assertion before the result is
  // used.
  auto package = app_config::package_identity(config);
  ASSERT_TRUE(package) << package.error().message;
  EXPECT_EQ(package->name, "Tarnwick");
  // The text "1.0.21" is split into three numbers, and the two parts that may follow them are
  // empty.
  EXPECT_EQ(package->version, (app_config::SemanticVersion{1, 0, 21, {}, {}}));
  EXPECT_EQ(package->authors, "");
  EXPECT_EQ(package->description, "");
  // In lower case, unlike the product name; the two are separate fields and not interchangeable.
  EXPECT_EQ(package->package_name, "tarnwick");
}

// The two windows differ in label, page, title and size, and in exactly five
// flags; everything else is the same.
TEST(ConfigurationTest, TheTwoWindows) {
  auto config = app_config::configuration();
  ASSERT_EQ(config.windows.size(), 2u);
  // References into the local config. find_window() must return the address of that very element,
  // not of a copy, so what it returns lives only as long as the config.
  const WindowSpec& settings = config.windows[0];
  const WindowSpec& recorder = config.windows[1];
  EXPECT_EQ(app_config::find_window(config, "settings"), &settings);
  EXPECT_EQ(app_config::find_window(config, "recorder"), &recorder);
  EXPECT_EQ(app_config::find_window(config, "Settings"), nullptr);

  // Starts from the defaults and sets only what this window changes. Comparing the whole struct
  // therefore also catches a flag that was switched on by accident.
  WindowSpec expected_settings;
  expected_settings.label = "settings";
  expected_settings.page = "/index.html";
  expected_settings.title = "Tarnwick";
  expected_settings.width = 720;
  expected_settings.height = 500;
  expected_settings.centered = true;
  expected_settings.resizable = true;
  expected_settings.shadow = true;
  EXPECT_EQ(settings, expected_settings);

  WindowSpec expected_recorder;
  expected_recorder.label = "recorder";
  // Written without the leading slash, unlike the settings page; the comparison is exact, so the
  // two forms are not the same here.
  expected_recorder.page = "recorder.html";
  expected_recorder.title = "";
  expected_recorder.width = 300;
  expected_recorder.height = 80;
  expected_recorder.always_on_top = true;
  expected_recorder.skip_taskbar = true;
  EXPECT_EQ(recorder, expected_recorder);

  // The comparisons above would follow a changed default without notice, because the expected
  // values are built from the same defaults. These checks fix the shared values themselves.
  for (const WindowSpec* window : {&settings, &recorder}) {
    SCOPED_TRACE(window->label);
    EXPECT_TRUE(window->create_at_start);
    // Both windows are created at the start but stay hidden, so something has to show them later.
    EXPECT_FALSE(window->visible_at_start);
    EXPECT_TRUE(window->transparent);
    EXPECT_FALSE(window->decorations);
    EXPECT_TRUE(window->maximizable && window->minimizable && window->closable);
    EXPECT_TRUE(window->focus_when_created && window->focusable);
    EXPECT_TRUE(window->file_drop_handling);
    EXPECT_FALSE(window->fullscreen || window->maximized || window->always_on_bottom ||
                 window->on_all_workspaces || window->content_protected || window->hidden_title ||
                 window->accept_first_mouse || window->zoom_hotkeys || window->browser_extensions ||
                 window->https_page_scheme || window->scripts_disabled || window->private_browsing ||
                 window->input_accessory_view_disabled);
  }
}

TEST(ConfigurationTest, SecuritySettingsLeaveThePermissionSetInCharge) {
  EXPECT_EQ(app_config::configuration().security, app_config::SecuritySettings{});
  // The line above only says that the defaults are in use; the checks below say what those
  // defaults are.
  app_config::SecuritySettings security;
  EXPECT_EQ(security.content_security_policy, std::nullopt);
  EXPECT_FALSE(security.asset_protocol);
  EXPECT_TRUE(security.capabilities.empty());
  EXPECT_EQ(security.ipc, app_config::IpcPattern::Direct);
}

TEST(ConfigurationTest, PluginSettingsCarryTheDeepLinkSchemeAndTheUpdaterInputs) {
  auto built_in = app_config::built_in_updater_inputs();
  // Only the form of the endpoint is checked, not its full text, so the address can change without
  // touching this test.
  EXPECT_TRUE(built_in.endpoint.starts_with("https://")) << built_in.endpoint;
  EXPECT_TRUE(built_in.endpoint.ends_with("/version.json")) << built_in.endpoint;

  auto plugins = app_config::configuration().plugins;
  ASSERT_EQ(plugins.size(), 2u);
  EXPECT_EQ(plugins.at("deep-link"), nlohmann::json::parse(R"({"desktop":{"schemes":["tarnwick"]}})"));
  EXPECT_EQ(plugins.at("updater"), (nlohmann::json{{"endpoints", nlohmann::json::array({built_in.endpoint})},
                                                   {"pubkey", built_in.pubkey}}));

  // A test's key and endpoint, injected at run time, for as long as it lasts.
  const std::string test_key(152, 'A');
  {
    // The inner block limits the lifetime: the replacement ends with this object at the closing
    // brace.
    app_config::ScopedUpdaterInputs inputs({"http://127.0.0.1:9/version.json", test_key});
    // The expected text is joined by hand: the raw string ends inside the opened quotes of
    // "pubkey", then come the key and the closing quote and brace.
    EXPECT_EQ(app_config::configuration().plugins.at("updater"),
              nlohmann::json::parse(R"({"endpoints":["http://127.0.0.1:9/version.json"],"pubkey":")" +
                                    test_key + "\"}"));
  }
  // Asked for anew after the block, the configuration has the built-in key again, so one test's
  // key cannot leak into the next.
  EXPECT_EQ(app_config::configuration().plugins.at("updater").at("pubkey"), built_in.pubkey);
}

TEST(ConfigurationTest, TheContextHoldsTheConfigurationIdentityIconAndPermissions) {
  auto context = app_config::build_context();
  ASSERT_TRUE(context) << context.error().message;
  EXPECT_EQ(context->config.windows, app_config::configuration().windows);
  EXPECT_EQ(context->package.version.patch, 21u);
  // 32 by 32 pixels with 4 bytes each make 4096.
  EXPECT_EQ(context->default_window_icon.rgba.size(), 4096u);
  EXPECT_EQ(context->acl.allowed, app_config::access_control_list().allowed);
}

TEST(ConfigurationTest, AVersionThatIsNotSemverStopsTheContext) {
  auto config = app_config::configuration();
  // Two numbers instead of three. Only this copy is changed, and it is passed on explicitly, so
  // the built-in configuration is left alone.
  config.version = "1.0";
  auto context = app_config::build_context(config);
  ASSERT_FALSE(context);
  EXPECT_EQ(context.error().message, "invalid version \"1.0\": expected three numbers separated by dots");
}

// Drawn from our own icon: an indigo tile with rounded corners and a white
// microphone in the middle.
TEST(WindowIconTest, ThirtyTwoSquareRgbaPixels) {
  auto icon = app_config::default_window_icon();
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  // The sizes are asserted, not just expected, because pixel() reads from the buffer without a
  // bounds check of its own.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  auto pixel = [&](int x, int y) {
    // Rows follow one another from the top, 4 bytes per pixel: (16, 10) starts at (10 * 32 + 16) *
    // 4 = 1344.
    const uint8_t* p = &icon.rgba[(y * 32 + x) * 4];
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  // Only the alpha value is checked, since the colour of a fully transparent pixel cannot be seen.
  EXPECT_EQ(pixel(0, 0)[3], 0);    // a rounded corner
  EXPECT_EQ(pixel(31, 31)[3], 0);
  EXPECT_EQ(pixel(16, 10), (std::array<int, 4>{255, 255, 255, 255}));  // the microphone
  auto tile = pixel(4, 16);                                             // beside it
  EXPECT_EQ(tile[3], 255);
  // The shade is compared by its channels and not by exact values, so a slightly different indigo
  // still passes.
  EXPECT_GT(tile[2], tile[0]);  // blue over red: indigo
  EXPECT_GT(tile[2], tile[1]);
}

}  // namespace
