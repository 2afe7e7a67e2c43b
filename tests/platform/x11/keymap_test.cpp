// gtest first: the X11 headers define None and Bool as macros.
#include <gtest/gtest.h>

#include "platform/linux/x11/keyboard/keymap.h"

#include <cstdlib>
#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "platform/linux/x11/keyboard/key_names.h"
#include "platform/linux/x11/keyboard/key_places.h"
#include "support/x11/x_session.h"

namespace {

// A key by its XKB name and the modifier state of the press, Caps Lock left
// out: every press counts with it on as well as off.
using Press = std::pair<std::string, unsigned int>;

// The keys the cases name.
constexpr const char* kKeyNames[] = {"<AC11>", "<AD08>", "<AE01>", "<AE02>", "<AD01>", "<AC09>", "<AC10>",
                                     "<AB07>", "<AB08>", "<AB09>", "<BKSL>", "<KP1>", "<KP7>",  "<KPDL>", "<I129>",
                                     "<FK05>", "<AE12>", "<AE04>", "<AC03>", "<AB04>", "<TLDE>", "<SPCE>",
                                     "<AC01>", "<AC02>", "<AB02>"};

// Sets the test display's keyboard: a layout ("de", "fr -variant bepo") or
// setxkbmap's own arguments ("-symbols us"), and what follows them in the
// shell ("us && xmodmap ...").
void set_keyboard(const std::string& keyboard) {
  std::string arguments = keyboard.starts_with('-') ? keyboard : "-layout " + keyboard;
  EXPECT_EQ(std::system(("setxkbmap " + arguments).c_str()), 0) << keyboard;
}

// The presses of a hotkey text under a keyboard with a group locked on, as
// the keyboard's lookup gives them, without any grab.
std::set<Press> presses(const std::string& keyboard, int group, const char* text, bool* borrowed = nullptr) {
  set_keyboard(keyboard);
  test_support::XClient x;
  x.lock_group(group);
  auto keymap = x11::Keymap::read(x.display());
  EXPECT_TRUE(keymap);
  if (!keymap) return {};
  auto combination = x11::parse_key_combination(text);
  EXPECT_TRUE(combination) << text;
  if (!combination) return {};
  x11::HotkeyPresses found = x11::presses_of(*keymap, *combination);
  if (borrowed) *borrowed = found.borrowed;
  std::set<std::pair<KeyCode, unsigned int>> all;
  for (const x11::Keystroke& press : found.keystrokes) all.emplace(press.keycode, press.modifiers);
  std::set<Press> named;
  for (const auto& [keycode, modifiers] : all) {
    if (modifiers & LockMask) continue;
    EXPECT_TRUE(all.contains({keycode, modifiers | LockMask})) << text << ": also with Caps Lock";
    std::string name = std::to_string(keycode);
    for (const char* key : kKeyNames) {
      if (x.keycode(key) == keycode) name = key;
    }
    named.emplace(name, modifiers);
  }
  return named;
}

constexpr unsigned int kCtrl = ControlMask, kShift = ShiftMask, kNumLock = Mod2Mask, kAltGr = Mod5Mask;

// The key with these modifiers, with Num Lock off and on.
std::set<Press> on(const char* key, unsigned int modifiers) {
  return {{key, modifiers}, {key, modifiers | kNumLock}};
}

// The key whatever Num Lock and AltGr say.
std::set<Press> any_level(const char* key, unsigned int modifiers) {
  return {{key, modifiers}, {key, modifiers | kNumLock}, {key, modifiers | kAltGr}, {key, modifiers | kAltGr | kNumLock}};
}

std::set<Press> both(std::set<Press> first, const std::set<Press>& second) {
  first.insert(second.begin(), second.end());
  return first;
}

TEST(KeymapTest, ThePressesOfAHotkeyByGroupAndLevel) {
  struct Case {
    const char* layout;
    int group;
    const char* text;
    std::set<Press> expected;
  } cases[] = {
      // A level that Caps Lock reaches too still needs its Shift.
      {"tr", 0, "CmdOrCtrl+İ", on("<AC11>", kCtrl | kShift)},
      {"tr", 0, "CmdOrCtrl+Shift+I", on("<AD08>", kCtrl | kShift)},
      {"fr -variant bepo", 0, "CmdOrCtrl+1", on("<AE01>", kCtrl | kShift)},
      // Both levels that type it, each with Num Lock on or off.
      {"ca -variant multix", 0, "CmdOrCtrl+@", both(on("<AE02>", kCtrl | kShift), on("<AE02>", kCtrl | kAltGr))},
      // The group that is on decides; a letter it lacks comes from the first.
      {"us,de", 1, "CmdOrCtrl+@", on("<AD01>", kCtrl | kAltGr)},
      {"us,de", 0, "CmdOrCtrl+@", both(on("<AE02>", kCtrl | kShift), on("<AE02>", kCtrl | kShift | kAltGr))},
      {"us,ru", 1, "Control+Shift+L", both(on("<AC09>", kCtrl | kShift), on("<AC09>", kCtrl | kShift | kAltGr))},
      // A key of one group counts in every group; with AltGr it types F5 too.
      {"us,de", 1, "CmdOrCtrl+F5", any_level("<FK05>", kCtrl)},
      // Characters whose keys carry X's legacy key symbols (Ukrainian_ghe_with_upturn, ellipsis) or the
      // Unicode ones where X has a legacy one (U2026, U2022, U201E, DongSign, NewSheqelSign, every key
      // of pk), in both cases of a letter.
      {"ua", 0, "CmdOrCtrl+ґ", on("<BKSL>", kCtrl)},
      {"ua", 0, "CmdOrCtrl+Shift+Ґ", on("<BKSL>", kCtrl | kShift)},
      {"de", 0, "CmdOrCtrl+…", on("<AB09>", kCtrl | kAltGr)},
      {"gb", 0, "CmdOrCtrl+•", on("<AB08>", kCtrl | kAltGr)},
      {"fr", 0, "CmdOrCtrl+•", on("<AB08>", kCtrl | kAltGr)},
      {"is", 0, "CmdOrCtrl+„", both(on("<AC03>", kCtrl | kAltGr), on("<AB04>", kCtrl | kAltGr))},
      {"ge", 0, "CmdOrCtrl+„", both(any_level("<TLDE>", kCtrl), on("<AE02>", kCtrl | kAltGr))},
      // Keys of two levels type the same with AltGr.
      {"vn", 0, "CmdOrCtrl+₫", any_level("<AE12>", kCtrl)},
      {"il", 0, "CmdOrCtrl+₪", on("<AE04>", kCtrl | kAltGr)},
      {"pk", 0, "CmdOrCtrl+1", any_level("<AE01>", kCtrl)},
      {"pk", 0, "CmdOrCtrl+!", any_level("<AE01>", kCtrl | kShift)},
      // A named key is the key that types it without Shift or with the hotkey's own: the space bar,
      // which types a space only with Shift under kh and bt, and only without it where Shift types a
      // no-break space.
      {"bt", 0, "CmdOrCtrl+Shift+Space", on("<SPCE>", kCtrl | kShift)},
      {"kh", 0, "CmdOrCtrl+Shift+Space", on("<SPCE>", kCtrl | kShift)},
      {"us && xmodmap -e 'keysym space = space nobreakspace'", 0, "CmdOrCtrl+Shift+Space",
       any_level("<SPCE>", kCtrl | kShift)},
      // A letter names its key in either case, at the level its Shift says: Cherokee's key types a
      // capital letter without Shift, and another with it.
      {"us -variant chr", 0, "CmdOrCtrl+Ꭰ", any_level("<AC01>", kCtrl)},
      {"us -variant chr", 0, "CmdOrCtrl+Shift+Ꮜ", any_level("<AC01>", kCtrl | kShift)},
      // A capital whose lower case has no capital of one character: "ẞ", Shift+AltGr and the key of S.
      {"de", 0, "CmdOrCtrl+Shift+ẞ", on("<AC02>", kCtrl | kShift | kAltGr)},
      // A title case ("ǅ"), beside the capital of its letter ("Ǆ") on AltGr.
      {"hr -variant unicode", 0, "CmdOrCtrl+Shift+ǅ",
       both(on("<AB02>", kCtrl | kShift), on("<AB02>", kCtrl | kShift | kAltGr))},
      // The keypad's key at the place the capture names, whatever Num Lock or the layout has it type
      // (the decimal key types KP_Separator under de, ru and br; br's comma key KP_Decimal).
      {"us", 0, "CmdOrCtrl+Numpad1", any_level("<KP1>", kCtrl)},
      {"de", 0, "CmdOrCtrl+NumpadDecimal", any_level("<KPDL>", kCtrl)},
      {"ru", 0, "CmdOrCtrl+NumpadDecimal", any_level("<KPDL>", kCtrl)},
      {"br", 0, "CmdOrCtrl+NumpadDecimal", any_level("<KPDL>", kCtrl)},
      {"br", 0, "CmdOrCtrl+NumpadComma", any_level("<I129>", kCtrl)},
      {"us,ru", 1, "CmdOrCtrl+NumpadDecimal", any_level("<KPDL>", kCtrl)},
      // Keypad hotkeys go on the keypad only: neo has KP_1 on a level of M.
      {"de -variant neo", 0, "CmdOrCtrl+Numpad1", any_level("<KP1>", kCtrl)},
      // An X keysym name of the keypad's second level: the key whose place it names.
      {"us", 0, "Control+KP_1", any_level("<KP1>", kCtrl)},
      {"us && xmodmap -e 'keycode 38 = a KP_Home'", 0, "Control+KP_Home", any_level("<KP7>", kCtrl)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(presses(c.layout, c.group, c.text), c.expected) << c.layout << " group " << c.group << ": " << c.text;
  }
  set_keyboard("us");
}

TEST(KeymapTest, ACharacterFromAnotherGroupIsMarkedBorrowed) {
  struct Case {
    const char* layout;
    int group;
    const char* text;
    bool borrowed;
  } cases[] = {
      {"us,de", 0, "CmdOrCtrl+ö", true},
      {"us,de", 1, "CmdOrCtrl+ö", false},
      {"us,de", 0, "Control+;", false},
      {"us,ru", 1, "Control+Shift+L", true},
      {"us,ru", 1, "CmdOrCtrl+NumpadDecimal", false},
  };
  for (const Case& c : cases) {
    bool borrowed = !c.borrowed;
    EXPECT_FALSE(presses(c.layout, c.group, c.text, &borrowed).empty()) << c.layout << ": " << c.text;
    EXPECT_EQ(borrowed, c.borrowed) << c.layout << " group " << c.group << ": " << c.text;
  }
  set_keyboard("us");
}

// A keyboard the server takes with no modifier map: the symbols of a layout
// without its pc part, or every modifier cleared.
TEST(KeymapTest, AKeyboardWithoutModifierKeysIsReadLikeAnyOther) {
  for (const char* change :
       {"setxkbmap -symbols us",
        "setxkbmap -layout us && xmodmap -e 'clear shift' -e 'clear lock' -e 'clear control' -e 'clear mod1' "
        "-e 'clear mod2' -e 'clear mod3' -e 'clear mod4' -e 'clear mod5'"}) {
    SCOPED_TRACE(change);
    ASSERT_EQ(std::system(change), 0);
    test_support::XClient x;
    auto keymap = x11::Keymap::read(x.display());
    ASSERT_TRUE(keymap);
    EXPECT_EQ(keymap->modifiers().alt_graph, 0u);
    x11::HotkeyPresses found = x11::presses_of(*keymap, *x11::parse_key_combination("CmdOrCtrl+Q"));
    EXPECT_TRUE(std::ranges::count(found.keystrokes, x11::Keystroke{x.keycode("<AD01>"), ControlMask}));
  }
  set_keyboard("us");
}

// What the key at a place typed with Caps Lock off, where it typed a
// character with Caps Lock on: the capture's key.
TEST(KeymapTest, WhatAKeyTypesWithoutCapsLock) {
  struct Case {
    const char* layout;
    const char* place;
    bool shift;
    char32_t typed;
    std::optional<char32_t> unlocked;
  } cases[] = {
      {"us", "KeyI", false, U'I', U'i'},
      {"us", "KeyI", true, U'i', U'I'},
      // The key of "ı" types "I", that of "i" types "İ".
      {"tr", "KeyI", false, U'I', U'ı'},
      {"tr", "KeyI", true, U'ı', U'I'},
      {"tr", "Quote", false, U'İ', U'i'},
      // "Σ" from the key of "ς" and from that of "σ".
      {"gr", "KeyW", false, U'Σ', U'ς'},
      {"gr", "KeyS", false, U'Σ', U'σ'},
      {"ua", "Backslash", false, U'Ґ', U'ґ'},
      // A key Caps Lock does not change.
      {"us", "Digit1", false, U'1', U'1'},
      {"pk", "Digit1", false, U'1', U'1'},
      // With AltGr, which the page does not see held.
      {"de", "KeyQ", false, U'@', U'@'},
      // Not what the key types.
      {"us", "KeyI", false, U'Q', std::nullopt},
  };
  for (const Case& c : cases) {
    set_keyboard(c.layout);
    test_support::XClient x;
    auto keymap = x11::Keymap::read(x.display());
    ASSERT_TRUE(keymap);
    EXPECT_EQ(keymap->without_caps_lock(*x11::keycode_at(c.place), c.shift, c.typed), c.unlocked)
        << c.layout << " " << c.place;
  }
  set_keyboard("us");
}

}  // namespace
