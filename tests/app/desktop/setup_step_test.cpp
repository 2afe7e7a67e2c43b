#include "app/desktop/setup_step.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/desktop/desktop.h"
#include "core/log.h"
#include "support/desktop_fakes.h"
#include "store/settings.h"
#include "support/fake_audio_input.h"
#include "support/fake_credential_store.h"
#include "support/joined_threads.h"
#include "support/temp_home.h"

namespace {

using test_support::FakeDesktopServices;
using test_support::FakeHotkeyService;
using test_support::FakeShell;
using test_support::FakeTrayService;

const std::vector<std::string> kShownCentred = {"show", "center", "present"};

class SetupStepTest : public testing::Test {
 protected:
  test_support::TempHome home;
  test_support::ScopedFakeStore credentials;
  std::unique_ptr<db::Database> database = std::move(*db::open_database(home.data_dir()));
  std::vector<std::string> logged;
  logging::ScopedSink sink{[this](std::string_view line) { logged.emplace_back(line); }};
  std::vector<std::string> steps;
  FakeShell shell;
  shell::StateStore state;
  FakeHotkeyService hotkey_service;
  FakeTrayService trays;
  FakeDesktopServices services;
  test_support::JoinedThreads threads;
  desktop::Desktop desktop{{shell, state, hotkey_service, trays, services, threads.spawner()}};

  void store(std::string_view key, std::string_view value) {
    ASSERT_TRUE(settings::set_setting(*database, key, value));
  }
  void remove(std::string_view key) {
    auto connection = database->lock();
    ASSERT_TRUE((**connection).exec(fmt::format("DELETE FROM settings WHERE key = '{}'", key)));
  }

  errors::Result<void> setup(std::vector<std::string> arguments = {"/usr/bin/tarnwick"}) {
    return desktop.setup({
        .ensure_prompt_files = [this] { steps.push_back("prompt files"); },
        .prune_expired = [this] { steps.push_back("prune"); },
        .database = *database,
        .arguments = std::move(arguments),
    });
  }
};

TEST_F(SetupStepTest, AFirstStartPreparesEverythingAndShowsTheSettingsWindow) {
  ASSERT_TRUE(setup());
  EXPECT_EQ(steps, (std::vector<std::string>{"prompt files", "prune"}));
  ASSERT_NE(state.get<desktop::HotkeyState>(), nullptr);
  EXPECT_FALSE(state.get<desktop::HotkeyState>()->toggle->load());
  EXPECT_EQ(hotkey_service.active(),
            (std::vector<std::string>{"Control+Shift+Space", "Control+Shift+L"}));
  EXPECT_EQ(logged, (std::vector<std::string>{
                        "[setup] Dictate hotkey: CmdOrCtrl+Shift+Space / Paste hotkey: "
                        "Control+Shift+L",
                        R"([hotkeys] Registered dictate="CmdOrCtrl+Shift+Space" paste="Control+Shift+L")"}));
  ASSERT_NE(trays.icon, nullptr);
  EXPECT_TRUE(shell.settings().close_handler);
  EXPECT_EQ(shell.settings().requests, kShownCentred);
  EXPECT_TRUE(shell.recorder().requests.empty());

  // The hotkey reaches the pages from the first press on.
  hotkey_service.press("Control+Shift+Space");
  EXPECT_EQ(shell.sent().at(0).event, "hotkey:start");
}

TEST_F(SetupStepTest, StartTable) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::optional<std::string> onboarding;
    bool shown;
  } cases[] = {
      {"first run", {"/usr/bin/tarnwick"}, std::nullopt, true},
      {"started at login", {"/usr/bin/tarnwick", "--autostart"}, std::nullopt, false},
      {"the flag as the program path", {"--autostart"}, std::nullopt, false},
      {"a prefix of the flag", {"/usr/bin/tarnwick", "--autostart=1"}, std::nullopt, true},
      {"the flag in capitals", {"/usr/bin/tarnwick", "--AUTOSTART"}, std::nullopt, true},
      {"the flag with a blank", {"/usr/bin/tarnwick", "--autostart "}, std::nullopt, true},
      {"an argument that is not UTF-8", {"/usr/bin/tarnwick", "--autostart\xff", "\xc3("},
       std::nullopt, true},
      {"onboarded", {"/usr/bin/tarnwick"}, "true", false},
      {"onboarded and at login", {"/usr/bin/tarnwick", "--autostart"}, "true", false},
      {"\"True\" is not onboarded", {"/usr/bin/tarnwick"}, "True", true},
      {"\"true \" is not onboarded", {"/usr/bin/tarnwick"}, "true ", true},
      {"\"1\" is not onboarded", {"/usr/bin/tarnwick"}, "1", true},
      {"\"false\"", {"/usr/bin/tarnwick"}, "false", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeShell fresh_shell;
    shell::StateStore fresh_state;
    FakeHotkeyService fresh_hotkeys;
    FakeTrayService fresh_trays;
    desktop::Desktop fresh{{fresh_shell, fresh_state, fresh_hotkeys, fresh_trays, services,
                            threads.spawner()}};
    if (c.onboarding) {
      store("onboarding_complete", *c.onboarding);
    } else {
      remove("onboarding_complete");
    }
    ASSERT_TRUE(fresh.setup({.database = *database, .arguments = c.arguments}));
    EXPECT_EQ(fresh_shell.settings().requests,
              c.shown ? kShownCentred : std::vector<std::string>{});
    EXPECT_EQ(fresh_hotkeys.active().size(), 2u);
    EXPECT_NE(fresh_trays.icon, nullptr);
  }
}

TEST_F(SetupStepTest, AnEmptyDictationHotkeyRegistersThePasteHotkeyOnly) {
  store("hotkey", "");
  ASSERT_TRUE(setup());
  EXPECT_EQ(logged.at(0), "[setup] Dictate hotkey:  / Paste hotkey: Control+Shift+L");
  EXPECT_EQ(hotkey_service.active(), std::vector<std::string>{"Control+Shift+L"});
}

TEST_F(SetupStepTest, ADeletedHotkeyRowGivesTheDefault) {
  remove("hotkey");
  store("paste_hotkey", "Alt+P");
  ASSERT_TRUE(setup());
  EXPECT_EQ(hotkey_service.active(), (std::vector<std::string>{"Control+Shift+Space", "Alt+P"}));
}

TEST_F(SetupStepTest, AnUnparsablePasteHotkeyIsLoggedAndStartUpGoesOn) {
  store("paste_hotkey", "Invalid\"+X");
  ASSERT_TRUE(setup());
  EXPECT_EQ(logged.at(1),
            R"([setup] Failed to register hotkeys: AppError { message: "Invalid paste hotkey: Invalid\"+X" })");
  EXPECT_TRUE(hotkey_service.active().empty());
  EXPECT_NE(trays.icon, nullptr);
  EXPECT_EQ(shell.settings().requests, kShownCentred);
}

TEST_F(SetupStepTest, ATrayThatCannotBeMadeFailsTheStepAndShowsNothing) {
  trays.fail = "Failed to create the tray icon";
  auto result = setup();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Failed to create the tray icon");
  EXPECT_TRUE(shell.settings().requests.empty());
  EXPECT_FALSE(shell.settings().close_handler);
  // The hotkeys were registered before the tray.
  EXPECT_EQ(hotkey_service.active().size(), 2u);
}

TEST_F(SetupStepTest, WithoutTheSettingsWindowNothingIsShownOrInstalled) {
  FakeShell recorder_only({"recorder"});
  desktop::Desktop bare{{recorder_only, state, hotkey_service, trays, services, threads.spawner()}};
  ASSERT_TRUE(bare.setup({.database = *database, .arguments = {"tarnwick"}}));
  EXPECT_TRUE(recorder_only.recorder().requests.empty());
}

TEST_F(SetupStepTest, WithoutATrayHostTheSettingsWindowIsTheWayIn) {
  store("onboarding_complete", "true");
  ASSERT_TRUE(setup({"/usr/bin/tarnwick", "--autostart"}));
  EXPECT_TRUE(shell.settings().requests.empty());
  ASSERT_TRUE(trays.icon->missing);
  trays.icon->has_host = false;
  trays.icon->missing();
  EXPECT_EQ(shell.settings().requests, kShownCentred);
  // Closing it then quits, since nothing else would bring it back.
  shell.settings().close_handler();
  EXPECT_EQ(shell.exit_status, 0);
}

TEST(DesktopServicesTest, PermissionsAndPlatformKey) {
  FakeShell shell;
  shell::StateStore state;
  FakeHotkeyService hotkeys;
  FakeTrayService trays;
  FakeDesktopServices services;
  desktop::Desktop desktop{{shell, state, hotkeys, trays, services}};
  test_support::ScopedFakeAudioInput audio;
  EXPECT_EQ(desktop.check_microphone_permission(), "authorized");
  audio.input.has_device = false;
  EXPECT_EQ(desktop.check_microphone_permission(), "unknown");
  EXPECT_TRUE(desktop.check_accessibility_permission());
  EXPECT_EQ(desktop.get_platform_key(), "linux-x86_64");
  desktop.open_microphone_settings();
  desktop.open_accessibility_settings();
  EXPECT_EQ(services.sound_settings_opened, 1);
  EXPECT_TRUE(desktop.simulate_paste());
  EXPECT_EQ(services.pastes, 1);
  EXPECT_EQ(desktop.get_frontmost_app(), "Gedit - notes.txt");
}

}  // namespace
