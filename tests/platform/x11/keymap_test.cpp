// gtest first: the X11 headers define None and Bool as macros.
#include <gtest/gtest.h>

#include "platform/linux/x11/keyboard/keymap.h"

#include <cstdlib>
#include <set>
#include <string>
#include <utility>

#include "platform/linux/x11/keyboard/key_names.h"
#include "support/x11/x_session.h"

namespace {

// A key by its XKB name and the modifier state of the press, Caps Lock left
// out: every press counts with it on as well as off.
using Press = std::pair<std::string, unsigned int>;

// The presses of a hotkey text under a layout with a group locked on, as the
// keyboard's lookup gives them, without any grab.
std::set<Press> presses(const char* layout, int group, const char* text) {
  EXPECT_EQ(std::system((std::string("setxkbmap -layout ") + layout).c_str()), 0) << layout;
  test_support::XClient x;
  x.lock_group(group);
  auto keymap = x11::Keymap::read(x.display());
  EXPECT_TRUE(keymap);
  if (!keymap) return {};
  std::set<std::pair<KeyCode, unsigned int>> all;
  for (const x11::Keystroke& press : x11::presses_of(*keymap, *x11::parse_key_combination(text))) {
    all.emplace(press.keycode, press.modifiers);
  }
  std::set<Press> found;
  for (const auto& [keycode, modifiers] : all) {
    if (modifiers & LockMask) continue;
    EXPECT_TRUE(all.contains({keycode, modifiers | LockMask})) << text << ": also with Caps Lock";
    bool named = false;
    for (const char* name : {"<AC11>", "<AD08>", "<AE01>", "<AE02>", "<AD01>", "<AC09>", "<KP1>", "<FK05>"}) {
      if (x.keycode(name) != keycode) continue;
      found.emplace(name, modifiers);
      named = true;
    }
    if (!named) found.emplace(std::to_string(keycode), modifiers);
  }
  return found;
}

TEST(KeymapTest, ThePressesOfAHotkeyByGroupAndLevel) {
  constexpr unsigned int kCtrl = ControlMask, kShift = ShiftMask, kNumLock = Mod2Mask, kAltGr = Mod5Mask;
  struct Case {
    const char* layout;
    int group;
    const char* text;
    std::set<Press> expected;
  } cases[] = {
      // A level that Caps Lock reaches too still needs its Shift.
      {"tr", 0, "CmdOrCtrl+İ", {{"<AC11>", kCtrl | kShift}, {"<AC11>", kCtrl | kShift | kNumLock}}},
      {"tr", 0, "CmdOrCtrl+Shift+I", {{"<AD08>", kCtrl | kShift}, {"<AD08>", kCtrl | kShift | kNumLock}}},
      {"fr -variant bepo", 0, "CmdOrCtrl+1", {{"<AE01>", kCtrl | kShift}, {"<AE01>", kCtrl | kShift | kNumLock}}},
      // Both levels that type it, each with Num Lock on or off.
      {"ca -variant multix",
       0,
       "CmdOrCtrl+@",
       {{"<AE02>", kCtrl | kShift},
        {"<AE02>", kCtrl | kShift | kNumLock},
        {"<AE02>", kCtrl | kAltGr},
        {"<AE02>", kCtrl | kAltGr | kNumLock}}},
      // The group that is on decides; a letter it lacks comes from the first.
      {"us,de", 1, "CmdOrCtrl+@", {{"<AD01>", kCtrl | kAltGr}, {"<AD01>", kCtrl | kAltGr | kNumLock}}},
      {"us,de", 0, "CmdOrCtrl+@",
       {{"<AE02>", kCtrl | kShift},
        {"<AE02>", kCtrl | kShift | kNumLock},
        {"<AE02>", kCtrl | kShift | kAltGr},
        {"<AE02>", kCtrl | kShift | kAltGr | kNumLock}}},
      {"us,ru", 1, "Control+Shift+L",
       {{"<AC09>", kCtrl | kShift},
        {"<AC09>", kCtrl | kShift | kNumLock},
        {"<AC09>", kCtrl | kShift | kAltGr},
        {"<AC09>", kCtrl | kShift | kAltGr | kNumLock}}},
      // A key of one group counts in every group; with AltGr it types F5 too.
      {"us,de", 1, "CmdOrCtrl+F5",
       {{"<FK05>", kCtrl}, {"<FK05>", kCtrl | kNumLock}, {"<FK05>", kCtrl | kAltGr}, {"<FK05>", kCtrl | kAltGr | kNumLock}}},
      // The keypad's key, whatever Num Lock says.
      {"us", 0, "CmdOrCtrl+Numpad1",
       {{"<KP1>", kCtrl}, {"<KP1>", kCtrl | kNumLock}, {"<KP1>", kCtrl | kAltGr}, {"<KP1>", kCtrl | kAltGr | kNumLock}}},
      // An X keysym name of the keypad's second level: Num Lock on.
      {"us", 0, "Control+KP_1",
       {{"<KP1>", kCtrl}, {"<KP1>", kCtrl | kNumLock}, {"<KP1>", kCtrl | kAltGr}, {"<KP1>", kCtrl | kAltGr | kNumLock}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(presses(c.layout, c.group, c.text), c.expected) << c.layout << " group " << c.group << ": " << c.text;
  }
  EXPECT_EQ(std::system("setxkbmap -layout us"), 0);
}

}  // namespace
