// The hotkey texts the settings page writes, read as X key combinations:
// modifier names and one key joined by "+" ("CmdOrCtrl+Shift+Space",
// "Control+Super+Alt+Shift+ArrowUp", "CmdOrCtrl++"). The key is a
// KeyboardEvent.key name, a single character, "Space" or an F-key. A character
// is what the user typed: a Shift beside one that is no letter is the Shift
// that typed it ("Shift+@" is "@"), while a letter keeps its Shift ("Shift+A").
// Parsing needs no display.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace x11 {

struct KeyCombination {
  uint32_t modifiers = 0;  // hotkeys::Modifier bits
  uint32_t keysym = 0;     // letters in lower case, so "Shift+A" and "Shift+a" agree

  bool operator==(const KeyCombination&) const = default;
};

// Fails with a sentence that says what is wrong with the text.
std::expected<KeyCombination, std::string> parse_key_combination(std::string_view text);

// The combination as a hotkey text with the modifiers in a fixed order and
// the key by its name ("Control+Shift+L", "Alt+ArrowUp"), for messages.
std::string describe(const KeyCombination& combination);

}  // namespace x11
