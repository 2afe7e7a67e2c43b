// The hotkey texts the settings page writes, read as X key combinations:
// modifier names and one key joined by "+" ("CmdOrCtrl+Shift+Space",
// "Control+Super+Alt+Shift+ArrowUp", "CmdOrCtrl++", "CmdOrCtrl+Numpad1"). The
// key is a KeyboardEvent.key name, a single character, "Space", an F-key or a
// keypad key by its KeyboardEvent.code name. A character is what the user
// typed: a Shift beside one that is no letter is the Shift that typed it
// ("Shift+@" is "@"), while a letter names both of its cases and keeps the
// Shift held with its key ("Shift+A" is the "A" typed, "A" the "a", and the
// Cherokee "Ꭰ" its key typed without Shift). This is the one reading of
// these texts: the settings page's capture writes what it reads, and the
// keyboard's lookup finds the keys that type what it reads. Parsing needs no
// display.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace x11 {

struct KeyCombination {
  uint32_t modifiers = 0;  // hotkeys::Modifier bits
  // Letters in lower case, so "Shift+A" and "Shift+a" agree ("ẞ", whose
  // lower case "ß" is no letter, as itself).
  uint32_t keysym = 0;

  bool operator==(const KeyCombination&) const = default;
};

// A letter: its upper and lower case (full case mapping) are one character
// each and differ ("a", "Ä", "ı", "я"; not "ß", whose upper case is "SS",
// nor "İ", whose lower case is two characters, nor "@"). The settings page
// tells letters the same way.
struct LetterCases {
  char32_t upper;
  char32_t lower;
};
std::optional<LetterCases> letter_cases(char32_t character);

// The character a key symbol types ("@", "a", "ß"), in either of X's forms
// for it: a legacy keysym (`Ukrainian_ghe_with_upturn`, `ellipsis`) and the
// Unicode one (0x1000000 + the code point) type the same. None for keys
// named otherwise (F5, Space, Tab, the keypad's keys, dead keys).
std::optional<char32_t> character_of(uint32_t keysym);

// Fails with a sentence that says what is wrong with the text.
std::expected<KeyCombination, std::string> parse_key_combination(std::string_view text);

// The combination as a hotkey text with the modifiers in a fixed order and
// the key by its name ("Control+Shift+L", "Alt+ArrowUp"), for messages; a
// character that could disturb a log line (a line separator, a bidirectional
// control) is escaped.
std::string describe(const KeyCombination& combination);

}  // namespace x11
