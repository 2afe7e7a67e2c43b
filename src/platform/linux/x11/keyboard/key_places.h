// The keys by their place on the keyboard, whatever the layout has them type:
// the page's key-down names a key so (KeyboardEvent.code: "KeyI", "Numpad1"),
// and WebKitGTK derives that name from the X key code, which on Linux is the
// kernel's key code + 8. So a place is the same key code under every layout
// and in every group.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace x11 {

// A key of the keypad: its place, the key symbol that a hotkey text naming
// that place reads as, and its key code.
struct KeypadKey {
  std::string_view place;
  uint32_t keysym;
  KeyCode keycode;
};
std::span<const KeypadKey> keypad_keys();

// The X key code of the key at this place; none for a name this table does
// not hold (the keys that type characters and the keypad's keys).
std::optional<KeyCode> keycode_at(std::string_view place);

// The key code of the keypad key that a hotkey text names by its place
// ("Numpad1", "NumpadDecimal"), by the key symbol the text reads as (KP_1,
// KP_Decimal); none for any other key symbol.
std::optional<KeyCode> keypad_keycode(uint32_t keysym);

// Whether the key is one of the keypad's.
bool is_keypad_key(KeyCode keycode);

}  // namespace x11
