// gtest first: the X11 headers define None and Bool as macros.
#include <gtest/gtest.h>

#include "platform/linux/x11/keyboard/hotkey_grabs.h"


#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>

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
  // ISO_Left_Tab is what Shift+Tab types.
  auto result =
      grabs.register_hotkeys(std::vector{parse("Shift+Tab"), parse("ISO_Left_Tab")}, recorder());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "Failed to register hotkey ISO_Left_Tab: it is the same key combination as Shift+Tab");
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
  // The server takes the requests of two clients in any order.
  XSync(connection->display(), False);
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

using Keys = std::vector<const char*>;

// Under a US keyboard with the extra key beside the left Shift (Xvfb's, and
// the usual one outside the US), that key types "<" and, with Shift, ">".
constexpr const char* kExtraKey = "less";

TEST_F(HotkeyGrabsTest, ACharacterIsTheKeysThatTypeItInTheKeyboardsLayout) {
  struct Case {
    const char* hotkey;
    std::vector<Keys> fires;   // each combination fires the hotkey once
    std::vector<Keys> others;  // combinations that must not fire
  };
  // The texts as the settings page stores what the user pressed, and texts
  // of earlier versions of it ("CmdOrCtrl+Shift+@").
  const std::pair<const char*, std::vector<Case>> layouts[] = {
      {"us",
       {
           // Ctrl+Shift+2.
           {"CmdOrCtrl+@", {{"Control_L", "Shift_L", "2"}}, {{"Control_L", "2"}, {"Control_L", "q"}}},
           {"CmdOrCtrl+Shift+@", {{"Control_L", "Shift_L", "2"}}, {{"Control_L", "2"}}},
           {"@", {{"Shift_L", "2"}}, {{"2"}}},
           {"CmdOrCtrl+!", {{"Control_L", "Shift_L", "1"}}, {{"Control_L", "1"}}},
           // Ctrl+Shift+comma or Ctrl and the extra key: "<" is on both.
           {"CmdOrCtrl+<",
            {{"Control_L", "Shift_L", "comma"}, {"Control_L", kExtraKey}},
            {{"Control_L", "comma"}, {"Control_L", "Shift_L", kExtraKey}}},
           {"CmdOrCtrl+>",
            {{"Control_L", "Shift_L", "period"}, {"Control_L", "Shift_L", kExtraKey}},
            {{"Control_L", "period"}, {"Control_L", kExtraKey}}},
           // The extra key types "|" with an AltGr this layout has no key for.
           {"CmdOrCtrl+|",
            {{"Control_L", "Shift_L", "backslash"}},
            {{"Control_L", "backslash"}, {"Control_L", "ISO_Level3_Shift", kExtraKey}}},
           {"CmdOrCtrl+Shift+A", {{"Control_L", "Shift_L", "a"}}, {{"Control_L", "a"}}},
       }},
      // "@" is AltGr+Q there; plain Q and Ctrl+Q stay the user's.
      {"de",
       {
           {"CmdOrCtrl+@",
            {{"Control_L", "ISO_Level3_Shift", "q"}},
            {{"Control_L", "q"},
             {"Control_L", "Shift_L", "2"},
             {"Control_L", "Shift_L", "ISO_Level3_Shift", "q"}}},
           {"CmdOrCtrl+Shift+@", {{"Control_L", "ISO_Level3_Shift", "q"}}, {{"Control_L", "Shift_L", "q"}}},
           {"@", {{"ISO_Level3_Shift", "q"}}, {{"q"}, {"Shift_L", "q"}}},
           // Ctrl+Shift+7.
           {"CmdOrCtrl+/", {{"Control_L", "Shift_L", "7"}}, {{"Control_L", "7"}}},
           {"CmdOrCtrl+!", {{"Control_L", "Shift_L", "1"}}, {{"Control_L", "1"}}},
           {"CmdOrCtrl+<", {{"Control_L", kExtraKey}}, {{"Control_L", "Shift_L", "comma"}}},
           {"CmdOrCtrl+Shift+Space", {{"Control_L", "Shift_L", "space"}}, {{"Control_L", "space"}}},
           {"CmdOrCtrl+ß", {{"Control_L", "ssharp"}}, {{"Control_L", "s"}, {"Control_L", "Shift_L", "s"}}},
       }},
      {"fr",
       {
           // Ctrl+Shift and the key of "&" and "1"; "@" is AltGr+à and AltGr+Q.
           {"CmdOrCtrl+1", {{"Control_L", "Shift_L", "ampersand"}}, {{"Control_L", "ampersand"}}},
           {"CmdOrCtrl+@",
            {{"Control_L", "ISO_Level3_Shift", "agrave"}, {"Control_L", "ISO_Level3_Shift", "q"}},
            {{"Control_L", "agrave"}, {"Control_L", "q"}}},
           {"CmdOrCtrl+/", {{"Control_L", "Shift_L", "colon"}}, {{"Control_L", "colon"}}},
           {"CmdOrCtrl+A", {{"Control_L", "a"}}, {{"Control_L", "q"}}},
       }},
      // The dotless i has a key of its own; the dotted one is another key.
      {"tr",
       {
           {"CmdOrCtrl+ı", {{"Control_L", "idotless"}}, {{"Control_L", "i"}}},
       }},
  };
  // Typed last, it marks the end: the server sends the events in order.
  hotkeys::Hotkey end_mark = parse("Control+Alt+Home");
  for (const auto& [layout, cases] : layouts) {
    KeyboardLayout keyboard(layout);
    test_support::XClient keys;  // reads the new layout's key map
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(layout) + " " + c.hotkey);
      calls.clear();
      hotkeys::Hotkey hotkey = parse(c.hotkey);
      ASSERT_TRUE(grabs.register_hotkeys(std::vector{hotkey, end_mark}, recorder()));
      for (const Keys& other : c.others) keys.tap(other);
      for (const Keys& fires : c.fires) keys.tap(fires);
      keys.tap({"Control_L", "Alt_L", "Home"});
      ASSERT_TRUE(run_main_loop_until([&] { return !pressed().empty() && pressed().back() == end_mark; }));
      std::vector<hotkeys::Hotkey> expected(c.fires.size(), hotkey);
      expected.push_back(end_mark);
      EXPECT_EQ(pressed(), expected);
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

// Lines logged while it lives.
struct LoggedLines {
  std::vector<std::string> lines;
  logging::ScopedSink sink{[this](std::string_view line) { lines.emplace_back(line); }};

  size_t count(std::string_view line) const { return std::ranges::count(lines, line); }
};

TEST_F(HotkeyGrabsTest, ACharacterHotkeyFollowsTheLayoutWhenItChanges) {
  LoggedLines logged;
  // As the settings page stores Ctrl+Shift+2 pressed under us, and
  // Ctrl+Shift+7 pressed under de.
  hotkeys::Hotkey at = parse("CmdOrCtrl+@");
  hotkeys::Hotkey slash = parse("CmdOrCtrl+/");
  hotkeys::Hotkey end_mark = parse("Control+Alt+Home");
  ASSERT_TRUE(grabs.register_hotkeys(std::vector{at, slash, end_mark}, recorder()));
  struct Step {
    const char* layout;
    // The combinations that type "@" and "/" there (AltGr is Mod5), what must
    // not fire, and the new grabs to wait for.
    Keys at, slash;
    std::vector<Keys> others;
    std::vector<std::pair<const char*, unsigned int>> grabbed;
  } steps[] = {
      {"de", {"Control_L", "ISO_Level3_Shift", "q"}, {"Control_L", "Shift_L", "7"},
       {{"Control_L", "Shift_L", "2"}, {"Control_L", "q"}, {"Control_L", "slash"}},
       {{"q", ControlMask | Mod5Mask}, {"7", ControlMask | ShiftMask}}},
      {"us", {"Control_L", "Shift_L", "2"}, {"Control_L", "slash"},
       {{"Control_L", "q"}, {"Control_L", "Shift_L", "7"}, {"Control_L", "Shift_L", "slash"}},
       {{"2", ControlMask | ShiftMask}, {"slash", ControlMask}}},
      {"fr", {"Control_L", "ISO_Level3_Shift", "agrave"}, {"Control_L", "Shift_L", "colon"},
       {{"Control_L", "Shift_L", "eacute"}, {"Control_L", "slash"}},
       {{"agrave", ControlMask | Mod5Mask}, {"colon", ControlMask | ShiftMask}}},
  };
  KeyboardLayout restore("us");
  for (const Step& step : steps) {
    SCOPED_TRACE(step.layout);
    size_t followed = logged.count("[hotkeys] The keyboard changed: the hotkeys follow its layout");
    ASSERT_EQ(std::system((std::string("setxkbmap -layout ") + step.layout).c_str()), 0);
    test_support::XClient keys;  // reads the new layout's key map
    ASSERT_TRUE(run_main_loop_until([&] {
      return std::ranges::all_of(step.grabbed, [&](const auto& grab) {
        return grabbed_by_another(keys, grab.first, grab.second);
      });
    }));
    EXPECT_GT(logged.count("[hotkeys] The keyboard changed: the hotkeys follow its layout"), followed);
    calls.clear();
    for (const Keys& other : step.others) keys.tap(other);
    keys.tap(step.at);
    keys.tap(step.slash);
    keys.tap({"Control_L", "Alt_L", "Home"});
    // The end mark, typed last, comes last: the server sends the events in order.
    ASSERT_TRUE(run_main_loop_until([&] { return !pressed().empty() && pressed().back() == end_mark; }));
    EXPECT_EQ(pressed(), (std::vector{at, slash, end_mark}));
  }
}

TEST_F(HotkeyGrabsTest, ALayoutThatCannotTypeAHotkeysCharacterLeavesItOnItsKeysAndTheOtherFollows) {
  LoggedLines logged;
  KeyboardLayout restore("de");
  // Z is on the key of the US Y there; "." where it is under us.
  hotkeys::Hotkey z = parse("CmdOrCtrl+Z");
  hotkeys::Hotkey dot = parse("CmdOrCtrl+.");
  hotkeys::Hotkey end_mark = parse("Control+Alt+Home");
  ASSERT_TRUE(grabs.register_hotkeys(std::vector{z, dot, end_mark}, recorder()));
  auto press_until_end_mark = [&](test_support::XClient& keys, const std::vector<Keys>& combinations) {
    calls.clear();
    for (const Keys& combination : combinations) keys.tap(combination);
    keys.tap({"Control_L", "Alt_L", "Home"});
    return run_main_loop_until([&] { return !pressed().empty() && pressed().back() == end_mark; });
  };
  {
    // Russian has no Latin letters, and its "." is on the key of the US "/".
    ASSERT_EQ(std::system("setxkbmap -layout ru"), 0);
    const std::string stays =
        "[hotkeys] The keyboard changed; Control+Z: no key of this keyboard types it; the hotkey stays "
        "on its keys";
    test_support::XClient keys;
    ASSERT_TRUE(run_main_loop_until(
        [&] { return logged.count(stays) > 0 && grabbed_by_another(keys, "period", ControlMask); }));
    // The key of the German Z, and of the Russian "." (of the German "." a
    // Russian letter).
    ASSERT_TRUE(press_until_end_mark(
        keys, {{"Control_L", "Cyrillic_yu"}, {"Control_L", "Cyrillic_en"}, {"Control_L", "period"}}));
    EXPECT_EQ(pressed(), (std::vector{z, dot, end_mark}));
  }
  // Under a layout that has Z again, it takes the key that types it now.
  ASSERT_EQ(std::system("setxkbmap -layout us"), 0);
  test_support::XClient keys;
  ASSERT_TRUE(run_main_loop_until([&] {
    return grabbed_by_another(keys, "z", ControlMask) && grabbed_by_another(keys, "period", ControlMask);
  }));
  // Not where they were under ru.
  ASSERT_TRUE(press_until_end_mark(keys, {{"Control_L", "y"},
                                          {"Control_L", "slash"},
                                          {"Control_L", "z"},
                                          {"Control_L", "period"}}));
  EXPECT_EQ(pressed(), (std::vector{z, dot, end_mark}));
}

TEST_F(HotkeyGrabsTest, AHotkeyNoKeyTypesYetWaitsForALayoutThatTypesItAndTheOtherWorksMeanwhile) {
  // As at login: the hotkeys are registered before the session sets the
  // user's layout.
  for (auto [text, key] : {std::pair{"CmdOrCtrl+ö", "odiaeresis"}, {"CmdOrCtrl+ß", "ssharp"}}) {
    SCOPED_TRACE(text);
    LoggedLines logged;
    KeyboardLayout restore("us");
    hotkeys::Hotkey dictate = parse(text);
    hotkeys::Hotkey paste = parse("Control+Shift+L");
    ASSERT_TRUE(grabs.register_hotkeys(std::vector{dictate, paste}, recorder()));
    EXPECT_EQ(logged.count(fmt::format(
                  "[hotkeys] Control+{}: no key of this keyboard types it; the hotkey waits for a layout "
                  "that types it",
                  text + std::string_view("CmdOrCtrl+").size())),
              1u);
    {
      test_support::XClient keys;
      calls.clear();
      // The keys of "ö" and "ß" under de type ";" and "-" here.
      keys.tap({"Control_L", "semicolon"});
      keys.tap({"Control_L", "minus"});
      keys.tap({"Control_L", "Shift_L", "l"});
      ASSERT_TRUE(run_main_loop_until([&] { return presses() == 1; }));
      run_main_loop_for(100ms);
      EXPECT_EQ(pressed(), (std::vector{paste}));
    }
    ASSERT_EQ(std::system("setxkbmap -layout de"), 0);
    test_support::XClient keys;
    ASSERT_TRUE(run_main_loop_until([&] { return grabbed_by_another(keys, key, ControlMask); }));
    EXPECT_EQ(logged.count("[hotkeys] The keyboard changed: the hotkeys follow its layout"), 1u);
    calls.clear();
    keys.tap({"Control_L", key});
    keys.tap({"Control_L", "Shift_L", "l"});
    ASSERT_TRUE(run_main_loop_until([&] { return presses() == 2; }));
    EXPECT_EQ(pressed(), (std::vector{dictate, paste}));
    ASSERT_TRUE(grabs.unregister_all());
  }
}

}  // namespace
