/*
 * Runs the program's start-up step and the desktop commands on fakes, from the stored settings to
 * the visible result. A Start stands for one launch: it puts the database into the app's state,
 * and setup then registers the hotkeys, makes the tray icon, installs the settings window's close
 * handler and decides whether to show that window. Later tests use the running Desktop to follow a
 * hotkey capture and pastes. The tests read the outcome from the fakes' records and from the
 * captured log.
 */
#include "app/desktop/setup_step.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>

#include "app/desktop/desktop.h"
#include "core/log.h"
#include "store/settings.h"
#include "support/desktop_fakes.h"
#include "support/fake_audio_input.h"
#include "support/fake_credential_store.h"
#include "support/joined_threads.h"
#include "support/temp_home.h"

namespace {

using test_support::ExitRequested;
using test_support::FakeApp;
using test_support::FakeDesktopServices;
using test_support::FakeHotkeyService;
using test_support::FakeTrayService;

// What the settings window records each time it is brought up; an empty list means it stayed
// hidden.
const std::vector<std::string> kShownCentred = {"center", "show focused"};

// One start of the program: its shell with these arguments and the services.
struct Start {
  explicit Start(std::shared_ptr<db::Database> database,
                 std::vector<std::string> arguments = {"/usr/bin/tarnwick"},
                 std::set<std::string> windows = {"settings", "recorder"})
      : app(std::move(windows), std::move(arguments)) {
    // The setup step takes the database from the app's state, so it is put there before setup is
    // called.
    app.state().manage(std::move(database));
  }

  FakeApp app;
  FakeHotkeyService hotkeys;
  FakeTrayService trays;
  FakeDesktopServices session;
  test_support::JoinedThreads threads;
  // Last, because it is handed the members above: they are built before it and outlive it.
  desktop::Desktop desktop{app, {hotkeys, trays, session, threads.spawner()}};
};

// The database belongs to the fixture and not to a Start, so settings stored before a launch are
// there when it happens.
class SetupStepTest : public testing::Test {
 protected:
  test_support::TempHome home;
  test_support::ScopedFakeStore credentials;
  std::shared_ptr<db::Database> database = std::move(*db::open_database(home.data_dir()));
  std::vector<std::string> logged;
  logging::ScopedSink sink{[this](std::string_view line) { logged.emplace_back(line); }};
  std::vector<std::string> steps;

  void store(std::string_view key, std::string_view value) {
    ASSERT_TRUE(settings::set_setting(*database, key, value));
  }
  void remove(std::string_view key) {
    auto connection = database->lock();
    ASSERT_TRUE((**connection).exec(fmt::format("DELETE FROM settings WHERE key = '{}'", key)));
  }

  // Stands in for the two preparations the caller supplies. Each only notes its name, so steps
  // shows that both ran and in which order.
  errors::Result<void> setup(Start& start) {
    return start.desktop.setup({
        .ensure_prompt_files = [this] { steps.push_back("prompt files"); },
        .prune_expired = [this](db::Database& pruned) {
          // Compares addresses: pruning has to get the very database from the app's state, not a
          // second one opened on the same data.
          steps.push_back(&pruned == database.get() ? "prune the database" : "prune another");
        },
    });
  }
};

TEST_F(SetupStepTest, AFirstStartPreparesEverythingAndShowsTheSettingsWindow) {
  Start start(database);
  ASSERT_TRUE(setup(start));
  EXPECT_EQ(steps, (std::vector<std::string>{"prompt files", "prune the database"}));
  // The test never stores a HotkeyState itself. Finding one here shows that setup does it, and
  // registration would fail without it.
  auto* state = start.app.state().get<desktop::HotkeyState>();
  ASSERT_NE(state, nullptr);
  EXPECT_FALSE(state->toggle->load());
  EXPECT_EQ(start.hotkeys.active(),
            (std::vector<std::string>{"Control+Shift+Space", "Control+Shift+L"}));
  EXPECT_EQ(logged, (std::vector<std::string>{
                        "[setup] Dictate hotkey: CmdOrCtrl+Shift+Space / Paste hotkey: "
                        "Control+Shift+L",
                        R"([hotkeys] Registered dictate="CmdOrCtrl+Shift+Space" paste="Control+Shift+L")"}));
  ASSERT_NE(start.trays.icon, nullptr);
  // Installed during setup, so that closing the window is under the program's control from the
  // first time it is shown.
  EXPECT_TRUE(start.app.settings().close_handler);
  EXPECT_EQ(start.app.settings().requests, kShownCentred);
  EXPECT_TRUE(start.app.recorder().requests.empty());

  // The hotkey reaches the pages from the first press on.
  start.hotkeys.press("Control+Shift+Space");
  EXPECT_EQ(start.app.sent().at(0).event, "hotkey:start");
}

// The window stays hidden if an argument is exactly "--autostart" or the stored onboarding text is
// exactly "true"; either is enough. Each argument is compared whole and by case, the first one
// included, and text that is not UTF-8 is just another argument that does not match.
TEST_F(SetupStepTest, StartTable) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    // Empty means that the row is deleted, not that an empty text is stored.
    std::optional<std::string> onboarding;
    bool shown;
  } cases[] = {
      {"first run", {"/usr/bin/tarnwick"}, std::nullopt, true},
      {"started at login", {"/usr/bin/tarnwick", "--autostart"}, std::nullopt, false},
      {"the flag as the program path", {"--autostart"}, std::nullopt, false},
      {"a prefix of the flag", {"/usr/bin/tarnwick", "--autostart=1"}, std::nullopt, true},
      {"the flag in capitals", {"/usr/bin/tarnwick", "--AUTOSTART"}, std::nullopt, true},
      {"the flag with a blank", {"/usr/bin/tarnwick", "--autostart "}, std::nullopt, true},
      {"arguments that are not UTF-8", {"/usr/bin/tarnwick", "--autostart\xff", "\xc3("},
       std::nullopt, true},
      {"not UTF-8 beside the flag", {"/usr/bin/tarnwick", "\xc3(", "--autostart"}, std::nullopt,
       false},
      {"onboarded", {"/usr/bin/tarnwick"}, "true", false},
      {"onboarded and at login", {"/usr/bin/tarnwick", "--autostart"}, "true", false},
      {"\"True\" is not onboarded", {"/usr/bin/tarnwick"}, "True", true},
      {"\"true \" is not onboarded", {"/usr/bin/tarnwick"}, "true ", true},
      {"\"1\" is not onboarded", {"/usr/bin/tarnwick"}, "1", true},
      {"\"false\"", {"/usr/bin/tarnwick"}, "false", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database, so each has to set or delete the row itself. Otherwise the
    // "true" of one case would hide the window in the next.
    if (c.onboarding) {
      store("onboarding_complete", *c.onboarding);
    } else {
      remove("onboarding_complete");
    }
    Start start(database, c.arguments);
    ASSERT_TRUE(setup(start));
    EXPECT_EQ(start.app.settings().requests, c.shown ? kShownCentred : std::vector<std::string>{});
    // Hotkeys and tray don't depend on whether the window is shown; otherwise a hidden start would
    // leave no way to use the program.
    EXPECT_EQ(start.hotkeys.active().size(), 2u);
    EXPECT_NE(start.trays.icon, nullptr);
  }
}

TEST_F(SetupStepTest, AnEmptyDictationHotkeyRegistersThePasteHotkeyOnly) {
  store("hotkey", "");
  Start start(database);
  ASSERT_TRUE(setup(start));
  // The setup line prints the stored text as it is, so an empty one leaves a gap and not
  // <disabled>.
  EXPECT_EQ(logged.at(0), "[setup] Dictate hotkey:  / Paste hotkey: Control+Shift+L");
  EXPECT_EQ(start.hotkeys.active(), std::vector<std::string>{"Control+Shift+L"});
}

// A missing row is replaced by the default, while an empty text, as in the test above, turns the
// hotkey off.
TEST_F(SetupStepTest, ADeletedHotkeyRowGivesTheDefault) {
  remove("hotkey");
  store("paste_hotkey", "Alt+P");
  Start start(database);
  ASSERT_TRUE(setup(start));
  EXPECT_EQ(start.hotkeys.active(), (std::vector<std::string>{"Control+Shift+Space", "Alt+P"}));
}

TEST_F(SetupStepTest, AnUnparsablePasteHotkeyIsLoggedAndStartUpGoesOn) {
  store("paste_hotkey", "Invalid\"+X");
  Start start(database);
  ASSERT_TRUE(setup(start));
  // The failure follows the setup line, hence index 1. The error is printed in quoted form, so the
  // quote inside the hotkey gets a backslash.
  EXPECT_EQ(logged.at(1),
            R"([setup] Failed to register hotkeys: AppError { message: "Invalid paste hotkey: Invalid\"+X" })");
  // Both texts have to parse before any key is taken, so the bad paste text costs the valid
  // dictation hotkey too. Start-up still succeeds, and the settings window gives a way to correct
  // it.
  EXPECT_TRUE(start.hotkeys.active().empty());
  EXPECT_NE(start.trays.icon, nullptr);
  EXPECT_EQ(start.app.settings().requests, kShownCentred);
}

// The text of 1,000,007 characters is cut to 199 and the ellipsis, both in the setup line and in
// the error. The error was cut before it was quoted, so its closing quote is still there.
TEST_F(SetupStepTest, AHugeStoredHotkeyIsLoggedCut) {
  std::string huge = "Invalid" + std::string(1'000'000, 'x');
  store("paste_hotkey", huge);
  Start start(database);
  ASSERT_TRUE(setup(start));
  std::string cut = huge.substr(0, 199) + "\u2026";
  EXPECT_EQ(logged, (std::vector<std::string>{
                        "[setup] Dictate hotkey: CmdOrCtrl+Shift+Space / Paste hotkey: " + cut,
                        R"([setup] Failed to register hotkeys: AppError { message: "Invalid paste hotkey: )" +
                            cut + R"(" })"}));
}

// Unlike a failed hotkey, a failed tray ends the step. It comes after the hotkeys and before the
// close handler and the window, which is why only the hotkeys are in place.
TEST_F(SetupStepTest, ATrayThatCannotBeMadeFailsTheStepAndShowsNothing) {
  Start start(database);
  start.trays.fail = "Failed to create the tray icon";
  auto result = setup(start);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Failed to create the tray icon");
  EXPECT_TRUE(start.app.settings().requests.empty());
  EXPECT_FALSE(start.app.settings().close_handler);
  // The hotkeys were registered before the tray.
  EXPECT_EQ(start.hotkeys.active().size(), 2u);
}

// A missing settings window is no error. The recorder must not be shown in its stead, and the tray
// is still made.
TEST_F(SetupStepTest, WithoutTheSettingsWindowNothingIsShownOrInstalled) {
  Start start(database, {"tarnwick"}, {"recorder"});
  ASSERT_TRUE(setup(start));
  EXPECT_TRUE(start.app.recorder().requests.empty());
  EXPECT_NE(start.trays.icon, nullptr);
}

// Onboarding is done and the program was started at login, so nothing is shown at first. With no
// tray to click on, the user would then have no window at all.
TEST_F(SetupStepTest, WithoutATrayHostTheSettingsWindowIsTheWayIn) {
  store("onboarding_complete", "true");
  Start start(database, {"/usr/bin/tarnwick", "--autostart"});
  ASSERT_TRUE(setup(start));
  EXPECT_TRUE(start.app.settings().requests.empty());
  ASSERT_TRUE(start.trays.icon->missing);
  start.trays.icon->has_host = false;
  // Plays the tray's report that no host shows the icon; setup has to have installed this
  // callback.
  start.trays.icon->missing();
  EXPECT_EQ(start.app.settings().requests, kShownCentred);
  // Closing it then quits, since nothing else would bring it back.
  try {
    // The fake app throws ExitRequested when the program would quit, so the line after this one is
    // reached only if closing did something else.
    start.app.settings().close_handler();
    ADD_FAILURE() << "closing did not quit";
  } catch (const ExitRequested& exit) {
    EXPECT_EQ(exit.status, 0);
  }
}

// A capture has to end however the user leaves it, or the hotkeys would stay off. The page is told
// unless it ended the capture itself, because only then does it know already.
TEST_F(SetupStepTest, ACaptureTurnsTheHotkeysOffUntilItsPageEndsItOrTheUserLeavesThePage) {
  Start start(database);
  ASSERT_TRUE(setup(start));
  const std::vector<std::string> defaults = {"Control+Shift+Space", "Control+Shift+L"};
  test_support::FakeWindow& settings = start.app.settings();
  const test_support::SentEvent ended{"settings", "hotkey:capture-ended", "null"};
  struct Way {
    const char* name;
    std::function<void()> end;
    // Whether the page, which did not end it, is told that it has ended.
    bool page_told;
  } ways[] = {
      {"the page ends it", [&] { start.desktop.end_hotkey_capture(); }, false},
      {"the window is hidden", [&] { settings.hide(); }, true},
      // Another window takes the focus, the window goes to another desktop,
      // the page is loaded again.
      {"the user leaves the page", [&] { settings.leave_page(); }, true},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    size_t sent = start.app.sent().size();
    // Set in each round: the way before may have taken the focus away, and a capture begun without
    // it ends at once.
    settings.focused = true;
    start.desktop.begin_hotkey_capture();
    EXPECT_TRUE(start.hotkeys.active().empty());
    way.end();
    EXPECT_EQ(start.hotkeys.active(), defaults);
    // The events sent before this round are dropped from a copy, so that only those caused by it
    // are compared.
    std::vector<test_support::SentEvent> told = start.app.sent();
    told.erase(told.begin(), told.begin() + static_cast<std::ptrdiff_t>(sent));
    EXPECT_EQ(told, way.page_told ? std::vector{ended} : std::vector<test_support::SentEvent>{});
  }
  // Leaving the page with no capture waiting changes no hotkey.
  settings.hide();
  settings.leave_page();
  EXPECT_EQ(start.hotkeys.active(), defaults);

  // A capture asked for once the user has left the window (the page was busy
  // at the click) ends at once: its page hears so, the hotkeys stay.
  for (bool shown : {true, false}) {
    SCOPED_TRACE(shown ? "another window has the focus" : "the window is hidden");
    settings.visible = shown;
    settings.focused = false;
    size_t sent = start.app.sent().size();
    start.desktop.begin_hotkey_capture();
    EXPECT_EQ(start.hotkeys.active(), defaults);
    EXPECT_EQ(start.app.sent().size(), sent + 1);
    EXPECT_EQ(start.app.sent().back(), ended);
  }
}

// A paste is sent as keys to the focused window. If that is the settings window during a capture,
// the keys could be captured as the new hotkey, so the paste is held back.
TEST_F(SetupStepTest, NoPasteKeysGoIntoTheProgramsOwnWindowWhileACaptureWaits) {
  Start start(database);
  ASSERT_TRUE(setup(start));
  test_support::FakeWindow& settings = start.app.settings();
  settings.focused = true;
  start.desktop.begin_hotkey_capture();
  // Expects the callback to run before simulate_paste returns. If it doesn't, the test fails, and
  // value_or supplies an error so that the callers can still read a result.
  auto paste = [&] {
    std::optional<errors::Result<desktop_services::ClipboardAfterPaste>> answer;
    start.desktop.simulate_paste([&](auto pasted) { answer = std::move(pasted); });
    EXPECT_TRUE(answer) << "answered at once";
    return answer.value_or(errors::fail(std::string("no answer")));
  };
  auto kept = paste();
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().message, desktop::kPasteKeptFromCapture);
  // The refusal comes before the session is asked, so no keys were sent.
  EXPECT_EQ(start.session.pastes, 0);
  // Into another program's window the paste goes as ever.
  settings.focused = false;
  EXPECT_TRUE(paste());
  EXPECT_EQ(start.session.pastes, 1);
  // The same window has the focus as in the refused paste, but the capture has ended: only both
  // together hold a paste back.
  settings.focused = true;
  start.desktop.end_hotkey_capture();
  EXPECT_TRUE(paste());
  EXPECT_EQ(start.session.pastes, 2);
}

TEST(DesktopCommandsTest, TheCommandsOnTheMainLoopAndTheirAnswers) {
  FakeApp app;
  FakeHotkeyService hotkeys;
  FakeTrayService trays;
  FakeDesktopServices session;
  // Built without a thread spawner and without running setup, so the commands have to work on what
  // is passed in here.
  desktop::Desktop desktop{app, {hotkeys, trays, session}};
  test_support::ScopedFakeAudioInput audio;
  EXPECT_EQ(desktop.check_microphone_permission(), "authorized");
  audio.input.has_device = false;
  // Without an input device the answer is "unknown", not a refusal.
  EXPECT_EQ(desktop.check_microphone_permission(), "unknown");
  // The expected text holds only for a build on 64-bit x86 Linux.
  EXPECT_EQ(desktop.get_platform_key(), "linux-x86_64");
  // The three queries so far were answered directly, without a task on the main loop.
  EXPECT_EQ(app.main_loop_tasks, 0);

  EXPECT_TRUE(desktop.check_accessibility_permission());
  desktop.open_microphone_settings();
  desktop.open_accessibility_settings();
  // Only the microphone command opens the sound settings; the accessibility one adds nothing to
  // this count.
  EXPECT_EQ(session.sound_settings_opened, 1);
  std::optional<errors::Result<desktop_services::ClipboardAfterPaste>> pasted;
  // The callback runs before the call returns, so pasted can be read at once.
  desktop.simulate_paste([&](auto result) { pasted = result; });
  ASSERT_TRUE(pasted);
  EXPECT_EQ(*pasted, desktop_services::ClipboardAfterPaste::pasted_content);
  EXPECT_EQ(session.pastes, 1);
  EXPECT_EQ(desktop.get_frontmost_app(), "Gedit - notes.txt");
  app.monitor_list = {{{{0, 0}, {1920, 1080}}, 1, true}};
  desktop.show_recorder();
  desktop.resize_recorder(150);
  desktop.take_recorder_focus();
  desktop.return_recorder_focus();
  desktop.hide_recorder();
  desktop.update_tray_language(desktop::english_tray_texts());
  // Eleven commands were called since the count was zero and ten tasks were run, so not each of
  // them needs the main loop.
  EXPECT_EQ(app.main_loop_tasks, 10);
  // The paste began by giving back any focus the overlay had borrowed.
  EXPECT_EQ(app.recorder().requests,
            (std::vector<std::string>{"return focus", "resize 300x80", "move 810,920", "show", "resize 300x150",
                                      "move 810,850", "borrow focus", "return focus", "hide"}));

  // Without the shared state (before the setup step) a reset does nothing.
  desktop.reset_hotkey_state();
  app.state().manage(std::make_shared<desktop::HotkeyState>());
  // Set to true by hand, as after a first dictation press, so that the reset has something to
  // undo.
  app.state().get<desktop::HotkeyState>()->toggle->store(true);
  desktop.reset_hotkey_state();
  EXPECT_FALSE(app.state().get<desktop::HotkeyState>()->toggle->load());
}

}  // namespace
