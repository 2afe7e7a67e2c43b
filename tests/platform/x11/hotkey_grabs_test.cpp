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
  // Registers the set with the recorder as its handler.
  errors::Result<void> register_set(const std::vector<hotkeys::Hotkey>& set,
                                    hotkeys::WhenUnplaced when_unplaced = hotkeys::WhenUnplaced::fail) {
    std::vector<hotkeys::Registration> registrations;
    for (const hotkeys::Hotkey& hotkey : set) registrations.push_back({hotkey, when_unplaced});
    return grabs.register_hotkeys(registrations, recorder());
  }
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
  ASSERT_TRUE(register_set(set));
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
  ASSERT_TRUE(register_set(std::vector{parse("CmdOrCtrl+Alt+K")}));
  for (const char* lock : {"Caps_Lock", "Num_Lock"}) {
    x.tap({lock});  // on
    x.tap({"Control_L", "Alt_L", "k"});
    x.tap({lock});  // off again
  }
  EXPECT_TRUE(run_main_loop_until([&] { return presses() == 2; }));
}

TEST_F(HotkeyGrabsTest, AHeldHotkeyRepeatsButCountsAsOnePress) {
  ASSERT_TRUE(register_set(std::vector{parse("CmdOrCtrl+Alt+K")}));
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
  auto result = register_set(set);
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
      register_set(std::vector{parse("Shift+Tab"), parse("ISO_Left_Tab")});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "Failed to register hotkey ISO_Left_Tab: it is the same key combination as Shift+Tab");
}

TEST_F(HotkeyGrabsTest, AfterUnregisteringNothingFiresAndOthersMayTakeTheKey) {
  ASSERT_TRUE(register_set(std::vector{parse("CmdOrCtrl+Alt+K")}));
  EXPECT_FALSE(x.grab_key("k", ControlMask | Mod1Mask | LockMask));
  ASSERT_TRUE(grabs.unregister_all());
  x.tap({"Control_L", "Alt_L", "k"});
  run_main_loop_for(150ms);
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(x.grab_key("k", ControlMask | Mod1Mask | LockMask));
  x.ungrab_keys();
}

// Keys pressed while no grab of theirs is there (into a hotkey capture, the
// hotkeys off meanwhile) and still down when the grabs are taken: the
// server's first repeat of the key activates the grab, and is no press of the
// user's. The combination fires once it has been let go and pressed again,
// whether it was held through repeats or let go before the first.
TEST_F(HotkeyGrabsTest, ACombinationDownWhenItsGrabsAreTakenFiresOnlyOncePressedAgain) {
  for (std::chrono::milliseconds held_for : {1300ms, 200ms}) {
    SCOPED_TRACE(fmt::format("held for {} ms after the grabs", held_for.count()));
    calls.clear();
    ASSERT_TRUE(grabs.unregister_all());
    x.press("Control_L");
    x.press("Alt_L");
    x.press("k");
    ASSERT_TRUE(register_set(std::vector{parse("CmdOrCtrl+Alt+K")}));
    run_main_loop_for(held_for);
    x.release("k");
    x.release("Alt_L");
    x.release("Control_L");
    run_main_loop_for(150ms);
    EXPECT_EQ(presses(), 0u);
    x.tap({"Control_L", "Alt_L", "k"});
    EXPECT_TRUE(run_main_loop_until([&] { return presses() == 1; }));
    run_main_loop_for(100ms);
    EXPECT_EQ(presses(), 1u);
  }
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
  ASSERT_TRUE(register_set(std::vector{parse("CmdOrCtrl+Alt+K")}));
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
  ASSERT_TRUE(register_set(std::vector{parse("CmdOrCtrl+Alt+K")}));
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

// The test display's keyboard layout while it lives ("us", "us,de", "fr
// -variant bepo": setxkbmap's layout and its options); the US layout again
// after.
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
// AltGr: Level Three's key (Mod5), in every layout of the test display.
constexpr const char* kAltGr = "ISO_Level3_Shift";

// What the settings page stores for the keys pressed (and texts of earlier
// versions of it), pressed with those keys in the group that is on, and in
// no other way. Keys by XKB name ("<AD06>", the key of the US Y) where a
// layout of several groups has the keysym on more than one key.
TEST_F(HotkeyGrabsTest, AHotkeyIsTheKeysThatTypeItsCharacterInTheGroupThatIsOn) {
  struct Case {
    const char* hotkey;
    std::vector<Keys> fires;   // each combination fires the hotkey once
    std::vector<Keys> others;  // combinations that must not fire
    // Pressed again with Num Lock on, and fire again.
    bool also_with_num_lock = false;
  };
  struct Layout {
    const char* layout;
    int group;
    std::vector<Case> cases;
  };
  const Layout layouts[] = {
      {"us",
       0,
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
           // The extra key types "|" with AltGr.
           {"CmdOrCtrl+|",
            {{"Control_L", "Shift_L", "backslash"}, {"Control_L", kAltGr, kExtraKey}},
            {{"Control_L", "backslash"}, {"Control_L", kExtraKey}}},
           {"CmdOrCtrl+Shift+A", {{"Control_L", "Shift_L", "a"}}, {{"Control_L", "a"}}},
           // The keypad's keys, with Num Lock on or off; not the main keys.
           {"CmdOrCtrl+Numpad1", {{"Control_L", "KP_End"}}, {{"Control_L", "1"}, {"Control_L", "End"}}, true},
           {"CmdOrCtrl+NumpadAdd", {{"Control_L", "KP_Add"}}, {{"Control_L", "Shift_L", "equal"}}, true},
           {"CmdOrCtrl+NumpadEnter", {{"Control_L", "KP_Enter"}}, {{"Control_L", "Return"}}, true},
           // A hand-written keypad keysym is the keypad's key too.
           {"Control+KP_Home", {{"Control_L", "KP_Home"}}, {{"Control_L", "Home"}}, true},
       }},
      // "@" is AltGr+Q there; plain Q and Ctrl+Q stay the user's.
      {"de",
       0,
       {
           {"CmdOrCtrl+@",
            {{"Control_L", kAltGr, "q"}},
            {{"Control_L", "q"}, {"Control_L", "Shift_L", "2"}, {"Control_L", "Shift_L", kAltGr, "q"}}},
           {"CmdOrCtrl+Shift+@", {{"Control_L", kAltGr, "q"}}, {{"Control_L", "Shift_L", "q"}}},
           {"@", {{kAltGr, "q"}}, {{"q"}, {"Shift_L", "q"}}},
           // Ctrl+Shift+7.
           {"CmdOrCtrl+/", {{"Control_L", "Shift_L", "7"}}, {{"Control_L", "7"}}},
           {"CmdOrCtrl+!", {{"Control_L", "Shift_L", "1"}}, {{"Control_L", "1"}}},
           {"CmdOrCtrl+<", {{"Control_L", kExtraKey}}, {{"Control_L", "Shift_L", "comma"}}},
           {"CmdOrCtrl+Shift+Space", {{"Control_L", "Shift_L", "space"}}, {{"Control_L", "space"}}},
           {"CmdOrCtrl+ß", {{"Control_L", "ssharp"}}, {{"Control_L", "s"}, {"Control_L", "Shift_L", "s"}}},
           // The page sees no AltGr held with a named key: the key with AltGr
           // fires too.
           {"CmdOrCtrl+F5", {{"Control_L", "F5"}, {"Control_L", kAltGr, "F5"}}, {{"F5"}, {"Control_L", "Shift_L", "F5"}}},
           {"CmdOrCtrl+ArrowUp", {{"Control_L", "Up"}, {"Control_L", kAltGr, "Up"}}, {{"Control_L", "Shift_L", "Up"}}},
       }},
      {"fr",
       0,
       {
           // Ctrl+Shift and the key of "&" and "1"; "@" is AltGr+à and AltGr+Q.
           {"CmdOrCtrl+1", {{"Control_L", "Shift_L", "ampersand"}}, {{"Control_L", "ampersand"}}},
           {"CmdOrCtrl+@",
            {{"Control_L", kAltGr, "agrave"}, {"Control_L", kAltGr, "q"}},
            {{"Control_L", "agrave"}, {"Control_L", "q"}}},
           {"CmdOrCtrl+/", {{"Control_L", "Shift_L", "colon"}}, {{"Control_L", "colon"}}},
           {"CmdOrCtrl+A", {{"Control_L", "a"}}, {{"Control_L", "q"}}},
           // "$" has a key of its own, and is Shift+AltGr on the key of "4".
           {"CmdOrCtrl+$",
            {{"Control_L", "dollar"}, {"Control_L", "Shift_L", kAltGr, "<AE04>"}},
            {{"Control_L", "Shift_L", "<AE04>"}, {"Control_L", kAltGr, "<AE04>"}}},
       }},
      // The dotless i has a key of its own (<AD08>, typing "I" with Shift),
      // the dotted one another (<AC11>, typing "İ" with Shift or Caps Lock).
      {"tr",
       0,
       {
           {"CmdOrCtrl+ı", {{"Control_L", "<AD08>"}}, {{"Control_L", "<AC11>"}}},
           {"CmdOrCtrl+Shift+I", {{"Control_L", "Shift_L", "<AD08>"}}, {{"Control_L", "Shift_L", "<AC11>"}}},
           {"CmdOrCtrl+I", {{"Control_L", "<AC11>"}}, {{"Control_L", "<AD08>"}}},
           {"CmdOrCtrl+İ", {{"Control_L", "Shift_L", "<AC11>"}}, {{"Control_L", "<AC11>"}}},
       }},
      // Levels that Caps Lock reaches too are no level without a modifier.
      {"fr -variant bepo",
       0,
       {{"CmdOrCtrl+1", {{"Control_L", "Shift_L", "<AE01>"}}, {{"Control_L", "<AE01>"}}}}},
      {"ca -variant multix",
       0,
       {{"CmdOrCtrl+@",
         {{"Control_L", "Shift_L", "<AE02>"}, {"Control_L", kAltGr, "<AE02>"}},
         {{"Control_L", "<AE02>"}}}}},
      // "<" is Shift and the key of "ץ", and the extra key.
      {"il",
       0,
       {{"CmdOrCtrl+<",
         {{"Control_L", "Shift_L", "<AB09>"}, {"Control_L", "<LSGT>"}},
         {{"Control_L", "<AB09>"}, {"Control_L", "Shift_L", "<LSGT>"}}}}},
      // Two layouts, the German one on: its keys count, not the first group's.
      {"us,de",
       1,
       {
           {"CmdOrCtrl+@",
            {{"Control_L", kAltGr, "<AD01>"}},
            {{"Control_L", "Shift_L", "<AE02>"}, {"Control_L", "<AD01>"}}},
           {"CmdOrCtrl+\"", {{"Control_L", "Shift_L", "<AE02>"}}, {{"Control_L", "Shift_L", "<AC11>"}}},
           // Z is on the key of the US Y.
           {"CmdOrCtrl+Z", {{"Control_L", "<AD06>"}}, {{"Control_L", "<AB01>"}}},
           {"Control+Shift+L", {{"Control_L", "Shift_L", "<AC09>"}}, {{"Control_L", "<AC09>"}}},
       }},
      {"de,us",
       1,
       {
           {"CmdOrCtrl+@",
            {{"Control_L", "Shift_L", "<AE02>"}},
            {{"Control_L", kAltGr, "<AD01>"}, {"Control_L", "<AE02>"}}},
           {"CmdOrCtrl+Z", {{"Control_L", "<AB01>"}}, {{"Control_L", "<AD06>"}}},
       }},
      // A letter the group that is on does not type: the first group's key.
      {"us,ru",
       1,
       {{"Control+Shift+L", {{"Control_L", "Shift_L", "<AC09>"}}, {{"Control_L", "<AC09>"}}}}},
  };
  // Typed last, it marks the end: the server sends the events in order.
  hotkeys::Hotkey end_mark = parse("Control+Alt+Home");
  // The hotkeys that the combinations fire, typed one after the other.
  auto fired_by = [&](test_support::XClient& keys, const std::vector<Keys>& combinations) {
    calls.clear();
    for (const Keys& combination : combinations) keys.tap(combination);
    keys.tap({"Control_L", "Alt_L", "Home"});
    EXPECT_TRUE(run_main_loop_until([&] { return !pressed().empty() && pressed().back() == end_mark; }));
    std::vector<hotkeys::Hotkey> fired = pressed();
    if (!fired.empty()) fired.pop_back();
    return fired;
  };
  for (const Layout& layout : layouts) {
    KeyboardLayout keyboard(layout.layout);
    test_support::XClient keys;  // reads the new layout's key map
    keys.lock_group(layout.group);
    for (const Case& c : layout.cases) {
      SCOPED_TRACE(std::string(layout.layout) + " " + c.hotkey);
      hotkeys::Hotkey hotkey = parse(c.hotkey);
      ASSERT_TRUE(register_set(std::vector{hotkey, end_mark}));
      for (bool num_lock : {false, true}) {
        if (num_lock && !c.also_with_num_lock) break;
        if (num_lock) keys.tap({"Num_Lock"});
        EXPECT_EQ(fired_by(keys, c.others), std::vector<hotkeys::Hotkey>{}) << "Num Lock " << num_lock;
        EXPECT_EQ(fired_by(keys, c.fires), std::vector<hotkeys::Hotkey>(c.fires.size(), hotkey))
            << "Num Lock " << num_lock;
        if (num_lock) keys.tap({"Num_Lock"});
      }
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
  ASSERT_TRUE(register_set(std::vector{at, slash, end_mark}));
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
  ASSERT_TRUE(register_set(std::vector{z, dot, end_mark}));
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

// What a capture does (the hotkeys let go of, then registered again), and a
// change of the other hotkey, under a layout that cannot type the paste
// hotkey's L: it stays on its key, as at the switch to that layout.
TEST_F(HotkeyGrabsTest, AHotkeyRegisteredAgainUnderALayoutThatCannotTypeItStaysOnItsKeys) {
  LoggedLines logged;
  KeyboardLayout restore("us");
  hotkeys::Hotkey dictate = parse("CmdOrCtrl+Shift+Space");
  hotkeys::Hotkey paste = parse("Control+Shift+L");
  hotkeys::Hotkey end_mark = parse("Control+Alt+Home");
  ASSERT_TRUE(register_set(std::vector{dictate, paste, end_mark}, hotkeys::WhenUnplaced::wait));
  ASSERT_EQ(std::system("setxkbmap -layout ru"), 0);
  ASSERT_TRUE(run_main_loop_until([&] {
    return logged.count("[hotkeys] The keyboard changed; Control+Shift+L: no key of this keyboard types it; the "
                        "hotkey stays on its keys") == 1;
  }));
  const std::string stays =
      "[hotkeys] Control+Shift+L: no key of this keyboard types it; the hotkey stays on its keys";
  test_support::XClient keys;
  // The set as it was, and with a new dictation hotkey just chosen.
  for (const char* chosen_text : {"CmdOrCtrl+Shift+Space", "CmdOrCtrl+F5"}) {
    SCOPED_TRACE(chosen_text);
    hotkeys::Hotkey chosen = parse(chosen_text);
    size_t stayed = logged.count(stays);
    ASSERT_TRUE(grabs.unregister_all());
    std::vector<hotkeys::Registration> registrations = {
        {chosen, hotkeys::WhenUnplaced::fail}, {paste, hotkeys::WhenUnplaced::wait}, {end_mark}};
    ASSERT_TRUE(grabs.register_hotkeys(registrations, recorder()));
    EXPECT_EQ(logged.count(stays), stayed + 1);
    calls.clear();
    keys.tap({"Control_L", "Shift_L", "<AC09>"});
    keys.tap({"Control_L", "Alt_L", "Home"});
    ASSERT_TRUE(run_main_loop_until([&] { return !pressed().empty() && pressed().back() == end_mark; }));
    EXPECT_EQ(pressed(), (std::vector{paste, end_mark}));
  }
  // Taken by another program while the hotkeys were let go of, the key is
  // not the hotkey's.
  ASSERT_TRUE(grabs.unregister_all());
  ASSERT_TRUE(keys.grab_key("<AC09>", ControlMask | ShiftMask));
  ASSERT_TRUE(register_set(std::vector{dictate, paste, end_mark}, hotkeys::WhenUnplaced::wait));
  EXPECT_EQ(logged.count("[hotkeys] Control+Shift+L: no key of this keyboard types it, and on its keys another "
                         "application already uses it; the hotkey waits for a layout that types it"),
            1u);
  keys.ungrab_keys();
}

TEST_F(HotkeyGrabsTest, AHotkeyNoKeyTypesYetWaitsForALayoutThatTypesItAndTheOtherWorksMeanwhile) {
  // As at login: the hotkeys are registered before the session sets the
  // user's layout.
  struct Case {
    const char* text;
    const char* key;
    const char* named;  // in the log
  };
  for (auto [text, key, named] :
       {Case{"CmdOrCtrl+ö", "odiaeresis", "Control+Ö"}, {"CmdOrCtrl+ß", "ssharp", "Control+ß"}}) {
    SCOPED_TRACE(text);
    LoggedLines logged;
    KeyboardLayout restore("us");
    hotkeys::Hotkey dictate = parse(text);
    hotkeys::Hotkey paste = parse("Control+Shift+L");
    ASSERT_TRUE(register_set(std::vector{dictate, paste}, hotkeys::WhenUnplaced::wait));
    EXPECT_EQ(logged.count(fmt::format(
                  "[hotkeys] {}: no key of this keyboard types it; the hotkey waits for a layout that types it",
                  named)),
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

TEST_F(HotkeyGrabsTest, AHotkeyJustChosenThatNoKeyTypesIsRefusedAndTakesNoKeys) {
  LoggedLines logged;
  KeyboardLayout restore("us");
  hotkeys::Hotkey paste = parse("Control+Shift+L");
  hotkeys::Hotkey umlaut = parse("CmdOrCtrl+ö");
  std::vector<hotkeys::Registration> registrations = {{paste, hotkeys::WhenUnplaced::wait},
                                                      {umlaut, hotkeys::WhenUnplaced::fail}};
  auto result = grabs.register_hotkeys(registrations, recorder());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Failed to register hotkey Control+Ö: no key of this keyboard types it");
  EXPECT_EQ(logged.count("[hotkeys] Control+Ö: no key of this keyboard types it; the hotkey waits for a layout "
                         "that types it"),
            0u);
  // Nothing of the refused set stays: L is free for others, and under a
  // layout that types "ö" the refused hotkey does not take its key, while
  // one that waits (registered as stored) does.
  EXPECT_FALSE(grabbed_by_another(x, "l", ControlMask | ShiftMask));
  ASSERT_TRUE(register_set(std::vector{parse("CmdOrCtrl+ä")}, hotkeys::WhenUnplaced::wait));
  ASSERT_EQ(std::system("setxkbmap -layout de"), 0);
  test_support::XClient keys;
  ASSERT_TRUE(run_main_loop_until([&] { return grabbed_by_another(keys, "adiaeresis", ControlMask); }));
  EXPECT_FALSE(grabbed_by_another(keys, "odiaeresis", ControlMask));
  EXPECT_TRUE(calls.empty());
}

TEST_F(HotkeyGrabsTest, ACharacterHotkeyFollowsTheGroupSwitchedTo) {
  LoggedLines logged;
  KeyboardLayout keyboard("us,de");
  test_support::XClient keys;
  keys.lock_group(0);
  // As the settings page stores Ctrl+Shift+2 and Ctrl+Z pressed in the US
  // group; a letter the German group types too. And "ö" captured in the
  // German group, ";" in the US one, on the same key: in the US group, which
  // types no "ö", the key is ";"'s.
  hotkeys::Hotkey at = parse("CmdOrCtrl+@");
  hotkeys::Hotkey z = parse("CmdOrCtrl+Z");
  hotkeys::Hotkey paste = parse("Control+Shift+L");
  hotkeys::Hotkey o_umlaut = parse("CmdOrCtrl+ö");
  hotkeys::Hotkey semicolon = parse("Control+;");
  hotkeys::Hotkey end_mark = parse("Control+Alt+Home");
  ASSERT_TRUE(register_set(std::vector{at, z, paste, o_umlaut, semicolon, end_mark}, hotkeys::WhenUnplaced::wait));
  EXPECT_EQ(logged.count("[hotkeys] Control+Ö: the keys that type it in another layout type another hotkey's "
                         "character in the layout that is on; the hotkey waits for a layout that types it"),
            1u);
  const std::vector<Keys> us_keys = {{"Control_L", "Shift_L", "<AE02>"}, {"Control_L", "<AB01>"},
                                     {"Control_L", "Shift_L", "<AC09>"}, {"Control_L", "<AC10>"}};
  // ";" is Shift and the key of "," under de.
  const std::vector<Keys> de_keys = {{"Control_L", kAltGr, "<AD01>"}, {"Control_L", "<AD06>"},
                                     {"Control_L", "Shift_L", "<AC09>"}, {"Control_L", "<AC10>"},
                                     {"Control_L", "Shift_L", "<AB08>"}};
  struct Step {
    int group;
    std::vector<Keys> others;  // fire nothing
    std::vector<Keys> typed;
    std::vector<hotkeys::Hotkey> fired;
    std::pair<const char*, unsigned int> grabbed;  // a new grab to wait for
  } steps[] = {
      {1, {{"Control_L", "Shift_L", "<AE02>"}, {"Control_L", "<AB01>"}}, de_keys, {at, z, paste, o_umlaut, semicolon},
       {"<AD01>", ControlMask | Mod5Mask}},
      {0, {{"Control_L", kAltGr, "<AD01>"}, {"Control_L", "<AD06>"}}, us_keys, {at, z, paste, semicolon},
       {"<AE02>", ControlMask | ShiftMask}},
      {1, {{"Control_L", "Shift_L", "<AE02>"}, {"Control_L", "<AB01>"}}, de_keys, {at, z, paste, o_umlaut, semicolon},
       {"<AD01>", ControlMask | Mod5Mask}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.group);
    keys.lock_group(step.group);
    ASSERT_TRUE(run_main_loop_until(
        [&] { return grabbed_by_another(keys, step.grabbed.first, step.grabbed.second); }));
    calls.clear();
    for (const Keys& other : step.others) keys.tap(other);
    for (const Keys& combination : step.typed) keys.tap(combination);
    keys.tap({"Control_L", "Alt_L", "Home"});
    ASSERT_TRUE(run_main_loop_until([&] { return !pressed().empty() && pressed().back() == end_mark; }));
    std::vector<hotkeys::Hotkey> fired = step.fired;
    fired.push_back(end_mark);
    EXPECT_EQ(pressed(), fired);
  }
  EXPECT_EQ(logged.count("[hotkeys] The keyboard changed: the hotkeys follow its layout"), 3u);
}

TEST_F(HotkeyGrabsTest, AfterASwitchTheHotkeyWhoseCharacterIsOnTheKeysWinsThemOverOneKeptOnThem) {
  LoggedLines logged;
  KeyboardLayout keyboard("de");
  // As captured under de: Ctrl+Shift+Ö, and Ctrl+Shift+period (":"). Under
  // us, ":" is Shift and the key of "ö", and no key types "Ö".
  hotkeys::Hotkey dictate = parse("CmdOrCtrl+Shift+Ö");
  hotkeys::Hotkey paste = parse("CmdOrCtrl+:");
  hotkeys::Hotkey end_mark = parse("Control+Alt+Home");
  ASSERT_TRUE(register_set(std::vector{dictate, paste, end_mark}, hotkeys::WhenUnplaced::wait));
  ASSERT_EQ(std::system("setxkbmap -layout us"), 0);
  const std::string waits =
      "[hotkeys] The keyboard changed; Control+Shift+Ö: no key of this keyboard types it, and on its keys "
      "it is the same key combination as Control+:; the hotkey waits for the next change";
  ASSERT_TRUE(run_main_loop_until([&] { return logged.count(waits) == 1; }));
  test_support::XClient keys;
  calls.clear();
  keys.tap({"Control_L", "Shift_L", "semicolon"});
  keys.tap({"Control_L", "Alt_L", "Home"});
  ASSERT_TRUE(run_main_loop_until([&] { return !pressed().empty() && pressed().back() == end_mark; }));
  EXPECT_EQ(pressed(), (std::vector{paste, end_mark}));

  // Back under de, each is on its keys again.
  ASSERT_EQ(std::system("setxkbmap -layout de"), 0);
  test_support::XClient de_keys;
  ASSERT_TRUE(run_main_loop_until([&] {
    return grabbed_by_another(de_keys, "odiaeresis", ControlMask | ShiftMask) &&
           grabbed_by_another(de_keys, "period", ControlMask | ShiftMask);
  }));
  calls.clear();
  de_keys.tap({"Control_L", "Shift_L", "odiaeresis"});
  de_keys.tap({"Control_L", "Shift_L", "period"});
  de_keys.tap({"Control_L", "Alt_L", "Home"});
  ASSERT_TRUE(run_main_loop_until([&] { return !pressed().empty() && pressed().back() == end_mark; }));
  EXPECT_EQ(pressed(), (std::vector{dictate, paste, end_mark}));
}

TEST_F(HotkeyGrabsTest, AHotkeyAnotherProgramHoldsWaitsAndTheOtherWorks) {
  LoggedLines logged;
  ASSERT_TRUE(x.grab_key("space", ControlMask | ShiftMask));
  hotkeys::Hotkey dictate = parse("CmdOrCtrl+Shift+Space");
  hotkeys::Hotkey paste = parse("Control+Shift+L");
  ASSERT_TRUE(register_set(std::vector{dictate, paste}, hotkeys::WhenUnplaced::wait));
  EXPECT_EQ(logged.count("[hotkeys] Control+Shift+Space: another application already uses it; the hotkey "
                         "waits for the next change of the keyboard"),
            1u);
  x.tap({"Control_L", "Shift_L", "l"});
  ASSERT_TRUE(run_main_loop_until([&] { return presses() == 1; }));
  EXPECT_EQ(pressed(), (std::vector{paste}));

  // Let go, the keys are taken at the next change of the keyboard.
  x.ungrab_keys();
  KeyboardLayout keyboard("us");
  ASSERT_TRUE(run_main_loop_until([&] { return grabbed_by_another(x, "space", ControlMask | ShiftMask); }));
  calls.clear();
  x.tap({"Control_L", "Shift_L", "space"});
  ASSERT_TRUE(run_main_loop_until([&] { return presses() == 1; }));
  EXPECT_EQ(pressed(), (std::vector{dictate}));
}

}  // namespace
