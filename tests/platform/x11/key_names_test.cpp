// gtest first: the X11 headers define None and Bool as macros.
#include <gtest/gtest.h>

#include "platform/linux/x11/keyboard/key_names.h"

#include <X11/Xlib.h>

#include "platform/hotkey_service.h"
#include "support/x11/x_session.h"

namespace {

using namespace hotkeys;

TEST(KeyNamesTest, WhatTheSettingsPageWritesNamesKeysOfTheKeyboard) {
  test_support::XClient x;
  struct Case {
    const char* text;
    uint32_t modifiers;
    const char* keysym;
  } cases[] = {
      {"CmdOrCtrl+Shift+Space", kControl | kShift, "space"},
      {"Control+Shift+L", kControl | kShift, "l"},
      {"Control+Super+Alt+Shift+ArrowUp", kControl | kSuper | kAlt | kShift, "Up"},
      {"ArrowDown", 0, "Down"},
      {"Alt+ArrowLeft", kAlt, "Left"},
      {"ArrowRight", 0, "Right"},
      {"Escape", 0, "Escape"},
      {"Backspace", 0, "BackSpace"},
      {"Enter", 0, "Return"},
      {"CmdOrCtrl+Tab", kControl, "Tab"},
      {"Delete", 0, "Delete"},
      {"Shift+A", kShift, "a"},
      {"Alt+a", kAlt, "a"},
      {"CmdOrCtrl+,", kControl, "comma"},
      {"CmdOrCtrl+.", kControl, "period"},
      {"Control+/", kControl, "slash"},
      {"Control+;", kControl, "semicolon"},
      {"Control+'", kControl, "apostrophe"},
      {"Control+[", kControl, "bracketleft"},
      {"Control+`", kControl, "grave"},
      {"Control+-", kControl, "minus"},
      {"Control+=", kControl, "equal"},
      {"CmdOrCtrl+!", kControl, "exclam"},
      {"CmdOrCtrl++", kControl, "plus"},
      {"CmdOrCtrl+Alt++", kControl | kAlt, "plus"},
      {"+", 0, "plus"},
      {"CmdOrCtrl+7", kControl, "7"},
      {"F5", 0, "F5"},
      {"Shift+F12", kShift, "F12"},
      {"F24", 0, "F24"},
      {"F35", 0, "F35"},
      {"Home", 0, "Home"},
      {"PageDown", 0, "Next"},
      {"Insert", 0, "Insert"},
      {"CapsLock", 0, "Caps_Lock"},
      {"PrintScreen", 0, "Print"},
      {"ContextMenu", 0, "Menu"},
      {"Pause", 0, "Pause"},
      {"AudioVolumeUp", 0, "XF86AudioRaiseVolume"},
      {"MediaPlayPause", 0, "XF86AudioPlay"},
      {"Alt+É", kAlt, "eacute"},
      {"Control+Ü", kControl, "udiaeresis"},
      {"Super+Я", kSuper, "Cyrillic_ya"},
      // Characters with no upper case of their own, stored as typed.
      {"CmdOrCtrl+ß", kControl, "ssharp"},
      {"CmdOrCtrl+ı", kControl, "idotless"},
      // A letter whose lower case is none of one character's.
      {"CmdOrCtrl+Shift+ẞ", kControl | kShift, "U1E9E"},
      {"Command+K", kSuper, "k"},
      {"Meta+K", kSuper, "k"},
      {"Option+K", kAlt, "k"},
      {"control+shift+k", kControl | kShift, "k"},
      {" Control + K ", kControl, "k"},
      {"Control+KP_Add", kControl, "KP_Add"},
      // The keypad's keys by the key-down's code.
      {"CmdOrCtrl+Numpad1", kControl, "KP_1"},
      {"Numpad0", 0, "KP_0"},
      {"Shift+NumpadAdd", kShift, "KP_Add"},
      {"NumpadSubtract", 0, "KP_Subtract"},
      {"NumpadMultiply", 0, "KP_Multiply"},
      {"NumpadDivide", 0, "KP_Divide"},
      {"NumpadDecimal", 0, "KP_Decimal"},
      {"NumpadComma", 0, "KP_Separator"},
      {"NumpadEnter", 0, "KP_Enter"},
      {"NumpadEqual", 0, "KP_Equal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = x11::parse_key_combination(c.text);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->modifiers, c.modifiers);
    EXPECT_EQ(parsed->keysym, XStringToKeysym(c.keysym));
  }
  // The keys of a US keyboard are on Xvfb's keyboard too.
  for (const char* text : {"CmdOrCtrl+Shift+Space", "Control+Shift+L", "ArrowUp", "Escape",
                           "CmdOrCtrl+,", "CmdOrCtrl+!", "CmdOrCtrl++", "F12", "Delete"}) {
    EXPECT_NE(XKeysymToKeycode(x.display(), x11::parse_key_combination(text)->keysym), 0) << text;
  }
}

TEST(KeyNamesTest, TextsThatNameNoCombination) {
  for (const char* text :
       {"Foo+X", "Shift+", "Control+Shift+", "+A", "Control++Shift", "Control+Foo", "Unidentified",
        "Dead", "Control+Shift", "CmdOrCtrl", "", "F0", "F36", "Control+ +K", "Control+\xff",
        // Numbers past any range are no F-key either, and no reason to fail otherwise.
        "F99999999999", "F4294967297", "CmdOrCtrl+F99999999999999999999999", "F-1", "F+5", "F5x"}) {
    auto parsed = x11::parse_key_combination(text);
    EXPECT_FALSE(parsed) << text;
  }
  // A NUL would end the name X reads.
  EXPECT_FALSE(x11::parse_key_combination(std::string_view("Control+a\0b", 11)));
  EXPECT_EQ(x11::parse_key_combination("F99999999999").error(), "unknown key \"F99999999999\"");
}

TEST(KeyNamesTest, CmdOrCtrlAndControlAreOneCombinationOnLinux) {
  EXPECT_EQ(x11::parse_key_combination("CmdOrCtrl+Shift+L"),
            x11::parse_key_combination("Control+Shift+L"));
  EXPECT_EQ(x11::parse_key_combination("Shift+A"), x11::parse_key_combination("Shift+a"));
  // The dotless i is a key of its own, not the I of "CmdOrCtrl+I".
  EXPECT_NE(x11::parse_key_combination("CmdOrCtrl+ı"), x11::parse_key_combination("CmdOrCtrl+I"));
}

// The settings page stores a character as typed, with the Shift that typed
// it left out; earlier versions stored that Shift too. Either text is the
// character, whichever layout types it. A letter names its key in both
// cases, and a named key is no character: their Shift stays.
TEST(KeyNamesTest, AShiftBesideACharacterThatIsNoLetterIsPartOfTheCharacter) {
  auto parse = [](const char* text) { return x11::parse_key_combination(text); };
  for (auto [older, now] : {std::pair{"CmdOrCtrl+Shift+@", "CmdOrCtrl+@"},
                            {"CmdOrCtrl+Shift+/", "CmdOrCtrl+/"},
                            {"Control+Shift+<", "Control+<"},
                            {"Alt+Shift+1", "Alt+1"},
                            {"Shift++", "+"},
                            // Its lower case is two characters: no letter.
                            {"CmdOrCtrl+Shift+İ", "CmdOrCtrl+İ"},
                            {"Shift+ß", "ß"}}) {
    EXPECT_EQ(parse(older), parse(now)) << older;
  }
  for (auto [shifted, plain] : {std::pair{"CmdOrCtrl+Shift+A", "CmdOrCtrl+A"},
                                {"Control+Shift+L", "Control+L"},
                                {"Shift+Ä", "Ä"},
                                {"Shift+Я", "я"},
                                {"CmdOrCtrl+Shift+I", "CmdOrCtrl+I"},
                                {"CmdOrCtrl+Shift+ı", "CmdOrCtrl+ı"},
                                {"CmdOrCtrl+Shift+Space", "CmdOrCtrl+Space"},
                                {"Shift+F5", "F5"},
                                {"Shift+ArrowUp", "ArrowUp"}}) {
    ASSERT_TRUE(parse(shifted)) << shifted;
    EXPECT_EQ(parse(shifted)->modifiers, parse(plain)->modifiers | kShift) << shifted;
    EXPECT_EQ(parse(shifted)->keysym, parse(plain)->keysym) << shifted;
  }
}

TEST(KeyNamesTest, DescribedInTheHotkeyNotation) {
  struct Case {
    const char* text;
    const char* described;
  } cases[] = {
      {"CmdOrCtrl+Shift+Space", "Control+Shift+Space"},
      {"Shift+Alt+Super+CmdOrCtrl+ArrowUp", "Control+Super+Alt+Shift+ArrowUp"},
      {"Control+Shift+l", "Control+Shift+L"},
      {"CmdOrCtrl++", "Control++"},
      {"Control+Shift+<", "Control+<"},
      {"F5", "F5"},
      // A letter as its key cap on the settings page shows it.
      {"Alt+é", "Alt+É"},
      {"Alt+É", "Alt+É"},
      {"CmdOrCtrl+Ꭰ", "Control+Ꭰ"},
      {"CmdOrCtrl+ß", "Control+ß"},
      {"CmdOrCtrl+Shift+ẞ", "Control+Shift+ẞ"},
      {"CmdOrCtrl+ı", "Control+ı"},
      {"CmdOrCtrl+ς", "Control+ς"},
      {"MediaPlayPause", "MediaPlayPause"},
      {"Control+KP_Add", "Control+NumpadAdd"},
      {"CmdOrCtrl+Numpad1", "Control+Numpad1"},
      {"Control+KP_Home", "Control+KP_Home"},
      {"CmdOrCtrl+İ", "Control+İ"},
      // What could end or turn a log line is escaped.
      {"Control+\u202e", "Control+\\u{202E}"},
      {"Control+\u2028", "Control+\\u{2028}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(x11::describe(*x11::parse_key_combination(c.text)), c.described) << c.text;
  }
}

}  // namespace
