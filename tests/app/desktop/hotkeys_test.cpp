/*
 * Drives desktop::Hotkeys against fake services and checks which keys end up held, what is logged
 * and which events reach the app. Two texts go in through register_all, or one through an update
 * call that reads the other from the database. The outcome is read from the service's active and
 * waiting lists and from the captured log. Presses then run through the fake service to the toggle
 * in the shared HotkeyState and on to the app's events. That state has to be in the app's store
 * before register_all is called.
 */
#include "app/desktop/hotkeys.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/log.h"
#include "support/desktop_fakes.h"
#include "store/settings.h"
#include "support/fake_credential_store.h"
#include "support/joined_threads.h"
#include "support/temp_home.h"

namespace {

using test_support::FakeHotkeyService;
using test_support::FakeApp;
using test_support::SentEvent;
using Chosen = desktop::Hotkeys::Chosen;

// Common set-up: one Hotkeys object with its fakes, the shared state already stored and each log
// line captured.
class HotkeysTest : public testing::Test {
 protected:
  // The body runs after the members are built, so Hotkeys is made while the store still lacks its
  // HotkeyState. That is enough, because the state is needed only once register_all is called.
  HotkeysTest() { app.state().manage(std::make_shared<desktop::HotkeyState>()); }

  std::vector<std::string> logged;
  // The sink appends to logged through this, so logged is declared before it and destroyed after
  // it.
  logging::ScopedSink sink{[this](std::string_view line) { logged.emplace_back(line); }};
  FakeHotkeyService service;
  FakeApp app;
  test_support::JoinedThreads threads;
  // Declared last: it is built after everything it is handed and destroyed before them.
  desktop::Hotkeys hotkeys{service, app, app.state(), threads.spawner()};

  bool toggle() { return app.state().get<desktop::HotkeyState>()->toggle->load(); }
  // Paste events are sent from spawned threads, so these are joined before the list is read.
  // Without the join a press just made could be absent from the result.
  std::vector<std::string> event_names() {
    threads.join();
    std::vector<std::string> names;
    for (const auto& event : app.sent()) names.push_back(event.event);
    return names;
  }
};

// Each case is a second registration on top of the defaults, which shows both what a good pair
// replaces and what a bad pair leaves alone. An empty text and one of blanks only both disable a
// hotkey, but only the empty one is logged as <disabled>. The dictation text is checked before the
// paste text, so when both are invalid the error names the dictation hotkey.
TEST_F(HotkeysTest, RegisterAllHotkeysTable) {
  // The service lists a combination in its normal form: "CmdOrCtrl+Shift+Space" goes in and
  // "Control+Shift+Space" is held.
  const std::vector<std::string> defaults = {"Control+Shift+Space", "Control+Shift+L"};
  struct Case {
    const char* name;
    std::string dictate;
    std::string paste;
    // Without an error the case expects success and has to give a log line, since log is then read
    // unchecked.
    std::optional<std::string> error;
    std::vector<std::string> active;
    std::optional<std::string> log;
  } cases[] = {
      {"both defaults", "CmdOrCtrl+Shift+Space", "Control+Shift+L", std::nullopt, defaults,
       R"([hotkeys] Registered dictate="CmdOrCtrl+Shift+Space" paste="Control+Shift+L")"},
      {"dictation disabled", "", "Control+Shift+L", std::nullopt, {"Control+Shift+L"},
       R"([hotkeys] Registered dictate="<disabled>" paste="Control+Shift+L")"},
      {"paste disabled", "Alt+D", "", std::nullopt, {"Alt+D"},
       R"([hotkeys] Registered dictate="Alt+D" paste="<disabled>")"},
      {"blanks disable and show as blanks", "Alt+D", "  \t", std::nullopt, {"Alt+D"},
       R"([hotkeys] Registered dictate="Alt+D" paste="  \\t")"},
      {"both disabled", "", " ", std::nullopt, {},
       "[hotkeys] Both hotkeys disabled \u2014 none registered"},
      {"invalid paste keeps the old set", "Alt+D", "Invalid+X", "Invalid paste hotkey: Invalid+X",
       defaults, std::nullopt},
      {"invalid dictation is named first", "Shift+Invalid", "Invalid+X",
       "Invalid dictate hotkey: Shift+Invalid", defaults, std::nullopt},
      {"an unparsable text is quoted verbatim", " Shift+", "", "Invalid dictate hotkey:  Shift+",
       defaults, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the default set again, whatever the last one left. The line this call
    // logs is cleared, so logged holds the output of the second call alone.
    ASSERT_TRUE(hotkeys.register_all("CmdOrCtrl+Shift+Space", "Control+Shift+L"));
    logged.clear();
    auto result = hotkeys.register_all(c.dictate, c.paste);
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, *c.error);
      // A refused pair logs nothing here; the error goes to the caller, who decides what to do
      // with it.
      EXPECT_TRUE(logged.empty());
    } else {
      EXPECT_TRUE(result) << result.error().message;
      EXPECT_EQ(logged, std::vector<std::string>{*c.log});
    }
    // Checked for both outcomes: after an error the active set has to be the defaults from the
    // first call.
    EXPECT_EQ(service.active(), c.active);
  }
}

// Repeated modifiers are valid, so the text of about a million characters parses when it ends in
// "A" and fails when it ends in "Invalid". Either way only a short piece of it may reach the log
// or the error.
TEST_F(HotkeysTest, AHugeStoredTextIsCutInTheLogAndInTheError) {
  // A megabyte of modifiers before the key, as a stored setting may hold.
  std::string huge;
  while (huge.size() < 1'000'000) huge += "Shift+";
  // 199 characters and the ellipsis make 200. The limit counts characters, not bytes, as the
  // ellipsis alone takes three bytes in UTF-8.
  std::string cut_at_200 = huge.substr(0, 199) + "\u2026";
  ASSERT_TRUE(hotkeys.register_all(huge + "A", ""));
  ASSERT_EQ(logged.size(), 1u);
  // The log cuts the text after quoting it: the opening quote, 198 characters and the ellipsis
  // make 200. The closing quote falls behind the cut, which is why none stands before paste=.
  EXPECT_EQ(logged[0], "[hotkeys] Registered dictate=\"" + huge.substr(0, 198) + "\u2026 paste=\"<disabled>\"");

  auto refused = hotkeys.register_all(huge + "Invalid", "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Invalid dictate hotkey: " + cut_at_200);
  refused = hotkeys.register_all("", huge + "Invalid");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Invalid paste hotkey: " + cut_at_200);
}

// Chosen::paste marks the paste text as the one just picked, so a refusal by the service is an
// error and not a reason to wait. By then the old set has been given up, and it has to be
// registered again.
TEST_F(HotkeysTest, ASetTheServiceRefusesGivesWayToTheOneBefore) {
  ASSERT_TRUE(hotkeys.register_all("CmdOrCtrl+Shift+Space", "Control+Shift+L"));
  service.refuse = "Control+Alt+K";
  auto result = hotkeys.register_all("CmdOrCtrl+Shift+Space", "Control+Alt+K", Chosen::paste);
  ASSERT_FALSE(result);
  // The service's message is passed on as it is, with no "Invalid paste hotkey" before it, because
  // the text itself parsed.
  EXPECT_EQ(result.error().message, FakeHotkeyService::kRefused);
  EXPECT_EQ(service.active(),
            (std::vector<std::string>{"Control+Shift+Space", "Control+Shift+L"}));
  // The old dictation hotkey still toggles.
  EXPECT_TRUE(service.press("Control+Shift+Space"));
  // A start event shows that the restored hotkey is wired up again and not merely listed as
  // active.
  EXPECT_EQ(event_names(), std::vector<std::string>{"hotkey:start"});
}

// Both texts come down to Control+Shift+K, so they can't both be held. Without a chosen hotkey the
// call still succeeds and drops the paste one; with either of them chosen it fails.
TEST_F(HotkeysTest, TwoTextsOfOneCombinationAsStoredLeaveItToTheDictationHotkeyAndAChosenOneIsRefused) {
  // As an earlier version's captures stored Ctrl+Shift+7 under de and Ctrl+/ under us.
  ASSERT_TRUE(hotkeys.register_all("CmdOrCtrl+Shift+K", "Control+Shift+K"));
  EXPECT_EQ(service.active(), std::vector<std::string>{"Control+Shift+K"});
  // The warning comes first. The line after it still names both texts as given, although only one
  // combination is held.
  EXPECT_EQ(logged, (std::vector<std::string>{
                        "[hotkeys] The paste hotkey \"Control+Shift+K\" is the same key combination as the "
                        "dictation hotkey \"CmdOrCtrl+Shift+K\": it waits until one of them is changed",
                        R"([hotkeys] Registered dictate="CmdOrCtrl+Shift+K" paste="Control+Shift+K")"}));
  EXPECT_TRUE(service.press("Control+Shift+K"));
  EXPECT_EQ(event_names(), std::vector<std::string>{"hotkey:start"});

  // A set of two different hotkeys goes in first, so that the refusals below have something to
  // leave in place.
  ASSERT_TRUE(hotkeys.register_all("CmdOrCtrl+Shift+Space", "Control+Shift+L"));
  for (Chosen chosen : {Chosen::dictate, Chosen::paste}) {
    auto result = hotkeys.register_all("CmdOrCtrl+Shift+K", "Control+Shift+K", chosen);
    ASSERT_FALSE(result);
    // The error names the paste text even when the dictation hotkey was the one chosen.
    EXPECT_EQ(result.error().message, "Invalid paste hotkey: Control+Shift+K");
    EXPECT_EQ(service.active(), (std::vector<std::string>{"Control+Shift+Space", "Control+Shift+L"}));
  }
}

// Only the chosen hotkey turns a refusal by the service into an error. One that was merely stored
// is put on the waiting list, and the call succeeds with the other.
TEST_F(HotkeysTest, AHotkeyWhoseKeysAreTakenCostsNotTheOther) {
  service.refuse = "Control+Shift+Space";
  // As stored, at start: it waits, and the paste hotkey works.
  ASSERT_TRUE(hotkeys.register_all("CmdOrCtrl+Shift+Space", "Control+Shift+L"));
  EXPECT_EQ(service.active(), std::vector<std::string>{"Control+Shift+L"});
  EXPECT_EQ(service.waiting, std::vector<std::string>{"Control+Shift+Space"});
  EXPECT_TRUE(service.press("Control+Shift+L"));
  // A new paste hotkey beside it is taken; the stored one goes on waiting.
  ASSERT_TRUE(hotkeys.register_all("CmdOrCtrl+Shift+Space", "Alt+P", Chosen::paste));
  EXPECT_EQ(service.active(), std::vector<std::string>{"Alt+P"});
  EXPECT_EQ(service.waiting, std::vector<std::string>{"Control+Shift+Space"});
  // Chosen as the new one, it is refused, and the set before comes back.
  service.refuse = "Alt+Q";
  // Refuse now holds "Alt+Q" alone, which frees Control+Shift+Space. When the set before is
  // brought back, the hotkey that had been waiting therefore gets its keys and shows up as active.
  auto result = hotkeys.register_all("Alt+Q", "Alt+P", Chosen::dictate);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, FakeHotkeyService::kRefused);
  EXPECT_EQ(service.active(), (std::vector<std::string>{"Control+Shift+Space", "Alt+P"}));
}

// A new registration gives up the old set first. When that fails, the call ends with the service's
// message.
TEST_F(HotkeysTest, AFailedUnregisterIsTheServicesError) {
  ASSERT_TRUE(hotkeys.register_all("Alt+D", ""));
  service.fail_unregister = true;
  auto result = hotkeys.register_all("Alt+E", "");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Failed to unregister hotkeys");
}

// The toggle goes from false to true (start), to false (stop) and to true (start). The reset puts
// it back to false, so the fourth press is a start again where it would otherwise have been a
// stop. Releases change nothing and send nothing.
TEST_F(HotkeysTest, DictationPressesToggleStartAndStop) {
  ASSERT_TRUE(hotkeys.register_all("CmdOrCtrl+Shift+Space", "Control+Shift+L"));
  service.press("Control+Shift+Space");
  service.release("Control+Shift+Space");
  EXPECT_TRUE(toggle());
  service.press("Control+Shift+Space");
  EXPECT_FALSE(toggle());
  service.press("Control+Shift+Space");
  desktop::reset_hotkey_state(*app.state().get<desktop::HotkeyState>());
  service.press("Control+Shift+Space");
  EXPECT_EQ(event_names(), (std::vector<std::string>{"hotkey:start", "hotkey:stop", "hotkey:start",
                                                      "hotkey:start"}));
  for (const auto& event : app.sent()) {
    EXPECT_EQ(event.target, "*");
    EXPECT_EQ(event.payload, "null");
  }
}

// Two presses and one release give two events and two threads, so a release spawns nothing. The
// paste hotkey leaves the dictation toggle alone.
TEST_F(HotkeysTest, EachPasteLastPressSendsOneEventFromAThreadOfItsOwn) {
  ASSERT_TRUE(hotkeys.register_all("CmdOrCtrl+Shift+Space", "Control+Shift+L"));
  service.press("Control+Shift+L");
  service.release("Control+Shift+L");
  service.press("Control+Shift+L");
  EXPECT_EQ(event_names(), (std::vector<std::string>{"paste:last", "paste:last"}));
  EXPECT_EQ(threads.spawned(), 2u);
  EXPECT_FALSE(toggle());
}

// The toggle lives in the shared state and not in the registration. A dictation started with Alt+D
// can therefore be stopped with Alt+E after the hotkey has changed.
TEST_F(HotkeysTest, ANewRegistrationKeepsTheToggle) {
  ASSERT_TRUE(hotkeys.register_all("Alt+D", ""));
  service.press("Alt+D");
  ASSERT_TRUE(hotkeys.register_all("Alt+E", ""));
  service.press("Alt+E");
  EXPECT_EQ(event_names(), (std::vector<std::string>{"hotkey:start", "hotkey:stop"}));
}

TEST_F(HotkeysTest, WhileACaptureWaitsTheHotkeysHoldNoKeysAndAChosenOneIsStillCheckedWhole) {
  ASSERT_TRUE(hotkeys.register_all("CmdOrCtrl+Shift+Space", "Control+Shift+L"));
  logged.clear();
  hotkeys.suspend();
  // The second call finds the hotkeys already off and does nothing, which is why just one line is
  // logged below.
  hotkeys.suspend();
  EXPECT_TRUE(hotkeys.suspended());
  EXPECT_TRUE(service.active().empty());
  EXPECT_FALSE(service.press("Control+Shift+L"));
  EXPECT_EQ(logged, std::vector<std::string>{
                        "[hotkeys] A hotkey capture waits: the hotkeys are off until it ends"});

  // What the capture took is registered as ever: refused when it cannot
  // have its keys, taken otherwise; either way the keys stay free.
  service.refuse = "Alt+R";
  auto refused = hotkeys.register_all("CmdOrCtrl+Shift+Space", "Alt+R", Chosen::paste);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, FakeHotkeyService::kRefused);
  EXPECT_TRUE(service.active().empty());
  // The accepted pair is only remembered; its keys are taken when resume is called.
  ASSERT_TRUE(hotkeys.register_all("CmdOrCtrl+Shift+Space", "Alt+P", Chosen::paste));
  EXPECT_TRUE(service.active().empty());
  EXPECT_TRUE(hotkeys.suspended());

  // At the end the latest set takes its keys; one whose keys were taken
  // meanwhile waits for them, as a stored one does.
  service.refuse = "Control+Shift+Space";
  logged.clear();
  // Alt+P becomes active and not Control+Shift+L: resume takes the pair accepted during the
  // capture, and the refused Alt+R has left no trace. The second call does nothing and logs
  // nothing.
  hotkeys.resume();
  hotkeys.resume();
  EXPECT_FALSE(hotkeys.suspended());
  EXPECT_EQ(service.active(), std::vector<std::string>{"Alt+P"});
  EXPECT_EQ(service.waiting, std::vector<std::string>{"Control+Shift+Space"});
  EXPECT_EQ(logged, std::vector<std::string>{
                        "[hotkeys] The hotkey capture has ended: the hotkeys are on again"});
  EXPECT_TRUE(service.press("Alt+P"));
  EXPECT_EQ(event_names(), std::vector<std::string>{"paste:last"});
}

// Suspending frees the keys but does not touch the toggle. The press after the capture ends the
// dictation that was begun before it.
TEST_F(HotkeysTest, ACaptureKeepsTheToggle) {
  ASSERT_TRUE(hotkeys.register_all("Alt+D", ""));
  service.press("Alt+D");
  hotkeys.suspend();
  EXPECT_TRUE(toggle());
  hotkeys.resume();
  service.press("Alt+D");
  EXPECT_EQ(event_names(), (std::vector<std::string>{"hotkey:start", "hotkey:stop"}));
}

// With no HotkeyState in the store register_all returns an error before the service holds any key.
TEST_F(HotkeysTest, WithoutTheSharedStateNothingIsRegistered) {
  shell::StateStore empty;
  desktop::Hotkeys unregistered{service, app, empty, threads.spawner()};
  EXPECT_FALSE(unregistered.register_all("Alt+D", ""));
  EXPECT_TRUE(service.active().empty());
}

// Adds a settings database in a temporary home. Hotkeys is never handed this object; its update
// calls find the stored settings through the home directory.
class UpdateHotkeyTest : public HotkeysTest {
 protected:
  test_support::TempHome home;
  test_support::ScopedFakeStore credentials;
  // Opened after home is set up, and closed before it goes, because members are destroyed in
  // reverse order.
  std::unique_ptr<db::Database> database = std::move(*db::open_database(home.data_dir()));

  void store(std::string_view key, std::string_view value) {
    ASSERT_TRUE(settings::set_setting(*database, key, value));
  }
  // A deleted row is not the same as an empty text: the first gives the default hotkey, the second
  // disables it.
  void remove(std::string_view key) {
    auto connection = database->lock();
    ASSERT_TRUE((**connection).exec(fmt::format("DELETE FROM settings WHERE key = '{}'", key)));
  }
};

// An update takes the other hotkey from the database on each call, not from the last registration.
// Alt+D is active when Alt+Q is stored, yet the next paste update brings in Alt+Q.
TEST_F(UpdateHotkeyTest, TheOtherHotkeyComesFromTheDatabase) {
  store("paste_hotkey", "Alt+P");
  ASSERT_TRUE(hotkeys.update_hotkey("Alt+D"));
  EXPECT_EQ(service.active(), (std::vector<std::string>{"Alt+D", "Alt+P"}));

  store("hotkey", "Alt+Q");
  ASSERT_TRUE(hotkeys.update_paste_hotkey("Alt+R"));
  EXPECT_EQ(service.active(), (std::vector<std::string>{"Alt+Q", "Alt+R"}));
}

TEST_F(UpdateHotkeyTest, AStoredEmptyTextStaysDisabled) {
  store("paste_hotkey", "");
  ASSERT_TRUE(hotkeys.update_hotkey("Alt+D"));
  EXPECT_EQ(service.active(), std::vector<std::string>{"Alt+D"});
  store("hotkey", "");
  ASSERT_TRUE(hotkeys.update_hotkey(""));
  EXPECT_TRUE(service.active().empty());
  EXPECT_EQ(logged.back(), "[hotkeys] Both hotkeys disabled \u2014 none registered");
}

TEST_F(UpdateHotkeyTest, AMissingRowOrDatabaseGivesTheDefaults) {
  remove("paste_hotkey");
  remove("hotkey");
  ASSERT_TRUE(hotkeys.update_hotkey("Alt+D"));
  EXPECT_EQ(service.active(), (std::vector<std::string>{"Alt+D", "Control+Shift+L"}));
  // The default dictation hotkey comes back in place of Alt+D, which shows that update_hotkey
  // registers its text but does not store it.
  ASSERT_TRUE(hotkeys.update_paste_hotkey("Alt+P"));
  EXPECT_EQ(service.active(), (std::vector<std::string>{"Control+Shift+Space", "Alt+P"}));

  // With no home directory there is no database to be found. The update still succeeds and uses
  // the default for the other hotkey.
  paths::ScopedHomeOverride no_home(std::nullopt);
  ASSERT_TRUE(hotkeys.update_hotkey("Alt+E"));
  EXPECT_EQ(service.active(), (std::vector<std::string>{"Alt+E", "Control+Shift+L"}));
}

// "CmdOrCtrl+Shift+L" comes down to Control+Shift+L, which the paste hotkey has. An update counts
// its text as the chosen one, so the clash is refused and does not leave the paste hotkey waiting.
// The set from the first update stays.
TEST_F(UpdateHotkeyTest, AnUpdateCollidingWithTheStoredHotkeyKeepsBoth) {
  ASSERT_TRUE(hotkeys.update_hotkey("CmdOrCtrl+Shift+Space"));
  auto result = hotkeys.update_hotkey("CmdOrCtrl+Shift+L");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Invalid paste hotkey: Control+Shift+L");
  EXPECT_EQ(service.active(),
            (std::vector<std::string>{"Control+Shift+Space", "Control+Shift+L"}));
}

}  // namespace
