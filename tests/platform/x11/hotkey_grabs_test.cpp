// gtest first: the X11 headers define None and Bool as macros.
#include <gtest/gtest.h>

#include "platform/linux/x11/keyboard/hotkey_grabs.h"


#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/log.h"
#include "support/x11/x_session.h"

namespace {

using namespace std::chrono_literals;
using test_support::run_main_loop_for;
using test_support::run_main_loop_until;

class HotkeyGrabsTest : public testing::Test {
 protected:
  std::unique_ptr<x11::Connection> connection = x11::Connection::open();
  x11::HotkeyGrabs grabs{*connection};
  test_support::XClient x;
  std::vector<std::pair<hotkeys::Hotkey, hotkeys::KeyState>> calls;

  hotkeys::Handler recorder() {
    return [this](const hotkeys::Hotkey& hotkey, hotkeys::KeyState state) {
      calls.emplace_back(hotkey, state);
    };
  }
  hotkeys::Hotkey parse(const char* text) { return *grabs.parse(text); }
  std::vector<hotkeys::Hotkey> pressed() {
    std::vector<hotkeys::Hotkey> pressed;
    for (const auto& [hotkey, state] : calls) {
      if (state == hotkeys::KeyState::pressed) pressed.push_back(hotkey);
    }
    return pressed;
  }
  size_t presses() {
    return std::ranges::count_if(
        calls, [](const auto& call) { return call.second == hotkeys::KeyState::pressed; });
  }
};

TEST_F(HotkeyGrabsTest, OnePressOfARegisteredHotkeyGivesOnePressAndOneRelease) {
  std::vector<hotkeys::Hotkey> set = {parse("CmdOrCtrl+Alt+K"), parse("Control+Shift+J")};
  ASSERT_TRUE(grabs.register_hotkeys(set, recorder()));
  x.tap({"Control_L", "Alt_L", "k"});
  ASSERT_TRUE(run_main_loop_until([&] { return calls.size() == 2; }));
  run_main_loop_for(100ms);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].first, set[0]);
  EXPECT_EQ(calls[0].second, hotkeys::KeyState::pressed);
  EXPECT_EQ(calls[1].first, set[0]);
  EXPECT_EQ(calls[1].second, hotkeys::KeyState::released);

  // Other combinations of the same key do not fire.
  x.tap({"Control_L", "k"});
  x.tap({"Control_L", "Alt_L", "Shift_L", "k"});
  x.tap({"k"});
  run_main_loop_for(150ms);
  EXPECT_EQ(calls.size(), 2u);

  x.tap({"Control_L", "Shift_L", "j"});
  ASSERT_TRUE(run_main_loop_until([&] { return calls.size() == 4; }));
  EXPECT_EQ(calls[2].first, set[1]);
}

TEST_F(HotkeyGrabsTest, CapsLockAndNumLockDoNotStopAHotkey) {
  ASSERT_TRUE(grabs.register_hotkeys(std::vector{parse("CmdOrCtrl+Alt+K")}, recorder()));
  for (const char* lock : {"Caps_Lock", "Num_Lock"}) {
    x.tap({lock});  // on
    x.tap({"Control_L", "Alt_L", "k"});
    x.tap({lock});  // off again
  }
  EXPECT_TRUE(run_main_loop_until([&] { return presses() == 2; }));
}

TEST_F(HotkeyGrabsTest, AHeldHotkeyRepeatsButCountsAsOnePress) {
  ASSERT_TRUE(grabs.register_hotkeys(std::vector{parse("CmdOrCtrl+Alt+K")}, recorder()));
  x.press("Control_L");
  x.press("Alt_L");
  x.press("k");
  // The server repeats a held key after 660 ms, 25 times a second.
  run_main_loop_for(1300ms);
  x.release("k");
  x.release("Alt_L");
  x.release("Control_L");
  ASSERT_TRUE(run_main_loop_until([&] { return calls.size() == 2; }));
  run_main_loop_for(100ms);
  EXPECT_EQ(presses(), 1u);
  EXPECT_EQ(calls.size(), 2u);

  // The next press is a press again.
  x.tap({"Control_L", "Alt_L", "k"});
  EXPECT_TRUE(run_main_loop_until([&] { return presses() == 2; }));
}

TEST_F(HotkeyGrabsTest, ACombinationAnotherClientHoldsGivesTheServicesErrorText) {
  ASSERT_TRUE(x.grab_key("k", ControlMask | Mod1Mask));
  std::vector<hotkeys::Hotkey> set = {parse("Control+Shift+J"), parse("CmdOrCtrl+Alt+K")};
  auto result = grabs.register_hotkeys(set, recorder());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "Failed to register hotkey Control+Alt+K: another application already uses it");
  // Nothing of the refused set stays grabbed: J is free for others.
  EXPECT_TRUE(x.grab_key("j", ControlMask | ShiftMask));
  x.ungrab_keys();
  x.tap({"Control_L", "Shift_L", "j"});
  run_main_loop_for(150ms);
  EXPECT_TRUE(calls.empty());
}

TEST_F(HotkeyGrabsTest, TwoTextsOfOneKeyAreRefused) {
  auto result =
      grabs.register_hotkeys(std::vector{parse("Shift+1"), parse("Shift+!")}, recorder());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "Failed to register hotkey Shift+!: it is the same key combination as Shift+1");
}

TEST_F(HotkeyGrabsTest, AfterUnregisteringNothingFiresAndOthersMayTakeTheKey) {
  ASSERT_TRUE(grabs.register_hotkeys(std::vector{parse("CmdOrCtrl+Alt+K")}, recorder()));
  EXPECT_FALSE(x.grab_key("k", ControlMask | Mod1Mask | LockMask));
  ASSERT_TRUE(grabs.unregister_all());
  x.tap({"Control_L", "Alt_L", "k"});
  run_main_loop_for(150ms);
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(x.grab_key("k", ControlMask | Mod1Mask | LockMask));
  x.ungrab_keys();
}

// The server's key repeat off while it lives: a held key stays one press.
class NoKeyRepeat {
 public:
  explicit NoKeyRepeat(Display* display) : display_(display) { set(AutoRepeatModeOff); }
  ~NoKeyRepeat() { set(AutoRepeatModeOn); }

 private:
  void set(int mode) {
    XKeyboardControl control{};
    control.auto_repeat_mode = mode;
    XChangeKeyboardControl(display_, KBAutoRepeatMode, &control);
    XSync(display_, False);
  }
  Display* display_;
};

TEST_F(HotkeyGrabsTest, ReleasingTheKeyboardGrabFreesTheKeyboardWhileTheKeyIsHeld) {
  // A repeat of the held key would be a press that takes the grab again.
  NoKeyRepeat no_repeat(x.display());
  ASSERT_TRUE(grabs.register_hotkeys(std::vector{parse("CmdOrCtrl+Alt+K")}, recorder()));
  auto keyboard_free = [&] {
    int status = XGrabKeyboard(x.display(), x.root(), False, GrabModeAsync, GrabModeAsync,
                               CurrentTime);
    if (status == GrabSuccess) XUngrabKeyboard(x.display(), CurrentTime);
    XSync(x.display(), False);
    return status == GrabSuccess;
  };
  x.press("Control_L");
  x.press("Alt_L");
  x.press("k");
  ASSERT_TRUE(run_main_loop_until([&] { return presses() == 1; }));
  EXPECT_FALSE(keyboard_free());  // our grab is active while K is down
  grabs.release_keyboard_grab();
  EXPECT_TRUE(keyboard_free());
  x.release("k");
  x.release("Alt_L");
  x.release("Control_L");
  // Its release went to others: the service learns from the keyboard that
  // the key is up, and from then on a press counts again. Pressed until one
  // is seen, however long that takes.
  ASSERT_TRUE(run_main_loop_until([&] {
    if (presses() >= 2) return true;
    x.tap({"Control_L", "Alt_L", "k"});
    return run_main_loop_until([&] { return presses() >= 2; }, 100ms);
  }));
}

TEST_F(HotkeyGrabsTest, AKeyHeldOnAfterTheKeyboardGrabIsReleasedRepeatsAsNoNewPress) {
  ASSERT_TRUE(grabs.register_hotkeys(std::vector{parse("CmdOrCtrl+Alt+K")}, recorder()));
  x.press("Control_L");
  x.press("Alt_L");
  x.press("k");
  ASSERT_TRUE(run_main_loop_until([&] { return presses() == 1; }));
  grabs.release_keyboard_grab();
  // The server repeats K after 660 ms; each repeat is a press that takes the
  // grab again, and the key is still the one held.
  run_main_loop_for(900ms);
  EXPECT_EQ(presses(), 1u);
  x.release("k");
  x.release("Alt_L");
  x.release("Control_L");
}

// The test display's keyboard layout while it lives; the US layout again after.
class KeyboardLayout {
 public:
  explicit KeyboardLayout(const std::string& name) { set(name); }
  ~KeyboardLayout() { set("us"); }

 private:
  static void set(const std::string& name) {
    EXPECT_EQ(std::system(("setxkbmap -layout " + name).c_str()), 0) << name;
  }
};

TEST_F(HotkeyGrabsTest, ACharacterIsTheKeysThatTypeItInTheKeyboardsLayout) {
  using Keys = std::vector<const char*>;
  struct Case {
    const char* hotkey;
    Keys fires;
    std::vector<Keys> others;  // combinations that must not fire
  };
  const std::pair<const char*, std::vector<Case>> layouts[] = {
      {"us",
       {
           {"CmdOrCtrl+@", {"Control_L", "Shift_L", "2"}, {{"Control_L", "2"}, {"Control_L", "q"}}},
           {"@", {"Shift_L", "2"}, {{"2"}}},
           {"Shift+!", {"Shift_L", "1"}, {{"1"}, {"Control_L", "Shift_L", "1"}}},
           {"CmdOrCtrl+Shift+A", {"Control_L", "Shift_L", "a"}, {{"Control_L", "a"}}},
       }},
      // "@" is AltGr+Q there; plain Q and Ctrl+Q stay the user's.
      {"de",
       {
           {"CmdOrCtrl+@", {"Control_L", "ISO_Level3_Shift", "q"}, {{"Control_L", "q"}, {"Control_L", "Shift_L", "2"}}},
           {"@", {"ISO_Level3_Shift", "q"}, {{"q"}, {"Shift_L", "q"}}},
           {"Shift+!", {"Shift_L", "1"}, {{"1"}}},
           {"CmdOrCtrl+Shift+Space", {"Control_L", "Shift_L", "space"}, {{"Control_L", "space"}}},
           // As the settings page stores it: as typed, not "SS".
           {"CmdOrCtrl+ß", {"Control_L", "ssharp"}, {{"Control_L", "s"}, {"Control_L", "Shift_L", "s"}}},
       }},
      // The dotless i has a key of its own; the dotted one is another key.
      {"tr",
       {
           {"CmdOrCtrl+ı", {"Control_L", "idotless"}, {{"Control_L", "i"}}},
       }},
  };
  // Typed last, it marks the end: the server sends the events in order.
  hotkeys::Hotkey end_mark = parse("Control+Alt+J");
  for (const auto& [layout, cases] : layouts) {
    KeyboardLayout keyboard(layout);
    test_support::XClient keys;  // reads the new layout's key map
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(layout) + " " + c.hotkey);
      calls.clear();
      hotkeys::Hotkey hotkey = parse(c.hotkey);
      ASSERT_TRUE(grabs.register_hotkeys(std::vector{hotkey, end_mark}, recorder()));
      for (const Keys& other : c.others) keys.tap(other);
      keys.tap(c.fires);
      keys.tap({"Control_L", "Alt_L", "j"});
      ASSERT_TRUE(run_main_loop_until([&] { return !pressed().empty() && pressed().back() == end_mark; }));
      EXPECT_EQ(pressed(), (std::vector{hotkey, end_mark}));
      ASSERT_TRUE(grabs.unregister_all());
    }
  }
}

// Whether another client holds a passive grab of the key with exactly these
// modifiers (the probe's own grab, when it gets one, is let go at once).
bool grabbed_by_another(test_support::XClient& x, const char* keysym_name, unsigned int modifiers) {
  bool taken = x.grab_key(keysym_name, modifiers);
  if (taken) x.ungrab_keys();
  return !taken;
}

TEST_F(HotkeyGrabsTest, ACharacterHotkeyFollowsTheLayoutWhenItChanges) {
  std::vector<std::string> logged;
  logging::ScopedSink sink{[&](std::string_view line) { logged.emplace_back(line); }};
  hotkeys::Hotkey at = parse("CmdOrCtrl+@");
  hotkeys::Hotkey end_mark = parse("Control+Alt+J");
  ASSERT_TRUE(grabs.register_hotkeys(std::vector{at, end_mark}, recorder()));
  using Keys = std::vector<const char*>;
  struct Step {
    const char* layout;
    // The combination that types "@" there (AltGr is Mod5), and what must not fire.
    Keys fires;
    const char* key;
    unsigned int modifiers;
    std::vector<Keys> others;
  } steps[] = {
      {"de", {"Control_L", "ISO_Level3_Shift", "q"}, "q", ControlMask | Mod5Mask,
       {{"Control_L", "Shift_L", "2"}, {"Control_L", "q"}}},
      {"us", {"Control_L", "Shift_L", "2"}, "2", ControlMask | ShiftMask, {{"Control_L", "q"}}},
  };
  KeyboardLayout restore("us");
  for (const Step& step : steps) {
    SCOPED_TRACE(step.layout);
    ASSERT_EQ(std::system((std::string("setxkbmap -layout ") + step.layout).c_str()), 0);
    test_support::XClient keys;  // reads the new layout's key map
    ASSERT_TRUE(run_main_loop_until([&] { return grabbed_by_another(keys, step.key, step.modifiers); }));
    calls.clear();
    for (const Keys& other : step.others) keys.tap(other);
    keys.tap(step.fires);
    keys.tap({"Control_L", "Alt_L", "j"});
    // The end mark, typed last, comes last: the server sends the events in order.
    ASSERT_TRUE(run_main_loop_until([&] { return !pressed().empty() && pressed().back() == end_mark; }));
    EXPECT_EQ(pressed(), (std::vector{at, end_mark}));
  }
  EXPECT_GE(std::ranges::count(logged, "[hotkeys] The keyboard changed: the hotkeys follow its layout"), 2);
}

TEST_F(HotkeyGrabsTest, ALayoutThatCannotTypeAHotkeysCharacterLeavesTheHotkeysOnTheirKeys) {
  std::vector<std::string> logged;
  logging::ScopedSink sink{[&](std::string_view line) { logged.emplace_back(line); }};
  hotkeys::Hotkey q = parse("CmdOrCtrl+Q");
  ASSERT_TRUE(grabs.register_hotkeys(std::vector{q, parse("Control+Alt+J")}, recorder()));
  const std::string why =
      "[hotkeys] The keyboard changed, but the hotkeys stay on their keys: Control+Q: no key of this "
      "keyboard types it";
  {
    // Russian has no Latin letters.
    KeyboardLayout russian("ru");
    ASSERT_TRUE(run_main_loop_until([&] { return std::ranges::count(logged, why) > 0; }));
    test_support::XClient keys;
    keys.tap({"Control_L", "Cyrillic_shorti"});  // the key of Q
    ASSERT_TRUE(run_main_loop_until([&] { return presses() == 1; }));
    EXPECT_EQ(calls[0].first, q);
  }
  // Back under a layout that has it, on the same key: nothing to change.
  calls.clear();
  test_support::XClient keys;
  ASSERT_TRUE(run_main_loop_until([&] {
    return grabbed_by_another(keys, "q", ControlMask) && grabbed_by_another(keys, "j", ControlMask | Mod1Mask);
  }));
  keys.tap({"Control_L", "q"});
  ASSERT_TRUE(run_main_loop_until([&] { return presses() == 1; }));
  EXPECT_EQ(calls[0].first, q);
}

}  // namespace
