/*
 * Answers questions about physical keys from two constant tables, without asking the X server. The
 * keypad table ties a place name to a key symbol and a key code, so it can be searched by any of
 * the three; the table of character keys knows only name and code, since what those keys type
 * depends on the layout. Searches are linear and keep no state, so calls may come in any order. A
 * code found here may still be absent from the keyboard in use, which is why presses_of checks it
 * with has_key.
 */
#include "platform/linux/x11/keyboard/key_places.h"

#include <X11/keysym.h>

#include <algorithm>

namespace x11 {
namespace {

// Key codes: Linux's input-event-codes.h + 8.
constexpr KeypadKey kKeypadKeys[] = {
    {"Numpad0", XK_KP_0, 90},
    {"Numpad1", XK_KP_1, 87},
    {"Numpad2", XK_KP_2, 88},
    {"Numpad3", XK_KP_3, 89},
    {"Numpad4", XK_KP_4, 83},
    {"Numpad5", XK_KP_5, 84},
    {"Numpad6", XK_KP_6, 85},
    {"Numpad7", XK_KP_7, 79},
    {"Numpad8", XK_KP_8, 80},
    {"Numpad9", XK_KP_9, 81},
    {"NumpadAdd", XK_KP_Add, 86},
    {"NumpadSubtract", XK_KP_Subtract, 82},
    {"NumpadMultiply", XK_KP_Multiply, 63},
    {"NumpadDivide", XK_KP_Divide, 106},
    // The decimal key types "." or "," (KP_Decimal or KP_Separator) as the
    // layout has it; the keypad comma key of Brazilian and Japanese keyboards
    // is another key.
    {"NumpadDecimal", XK_KP_Decimal, 91},
    {"NumpadComma", XK_KP_Separator, 129},
    {"NumpadEnter", XK_KP_Enter, 104},
    {"NumpadEqual", XK_KP_Equal, 125},
};

struct Place {
  std::string_view name;
  KeyCode keycode;
};

// The keys that type characters.
constexpr Place kPlaces[] = {
    {"Backquote", 49},    {"Digit1", 10},       {"Digit2", 11},      {"Digit3", 12},
    {"Digit4", 13},       {"Digit5", 14},       {"Digit6", 15},      {"Digit7", 16},
    {"Digit8", 17},       {"Digit9", 18},       {"Digit0", 19},      {"Minus", 20},
    {"Equal", 21},        {"KeyQ", 24},         {"KeyW", 25},        {"KeyE", 26},
    {"KeyR", 27},         {"KeyT", 28},         {"KeyY", 29},        {"KeyU", 30},
    {"KeyI", 31},         {"KeyO", 32},         {"KeyP", 33},        {"BracketLeft", 34},
    {"BracketRight", 35}, {"KeyA", 38},         {"KeyS", 39},        {"KeyD", 40},
    {"KeyF", 41},         {"KeyG", 42},         {"KeyH", 43},        {"KeyJ", 44},
    {"KeyK", 45},         {"KeyL", 46},         {"Semicolon", 47},   {"Quote", 48},
    {"Backslash", 51},    {"KeyZ", 52},         {"KeyX", 53},        {"KeyC", 54},
    {"KeyV", 55},         {"KeyB", 56},         {"KeyN", 57},        {"KeyM", 58},
    {"Comma", 59},        {"Period", 60},       {"Slash", 61},       {"IntlBackslash", 94},
    {"IntlRo", 97},       {"IntlYen", 132},
};

}  // namespace

std::span<const KeypadKey> keypad_keys() { return kKeypadKeys; }

// The match is exact and case-sensitive: "KeyI" gives 31, "Numpad1" gives 87, and "Space" or "F5"
// gives none. No name stands in both tables, so the order of the two searches does not matter.
std::optional<KeyCode> keycode_at(std::string_view place) {
  for (const Place& key : kPlaces) {
    if (key.name == place) return key.keycode;
  }
  for (const KeypadKey& key : kKeypadKeys) {
    if (key.place == place) return key.keycode;
  }
  return std::nullopt;
}

// Each symbol stands in the table once, so the first match is the only one: XK_KP_1 gives 87. For
// a symbol such as XK_KP_Home there is none, and presses_of then searches the keymap with
// keypad_keys_with.
std::optional<KeyCode> keypad_keycode(uint32_t keysym) {
  for (const KeypadKey& key : kKeypadKeys) {
    if (key.keysym == keysym) return key.keycode;
  }
  return std::nullopt;
}

bool is_keypad_key(KeyCode keycode) {
  return std::ranges::any_of(kKeypadKeys, [&](const KeypadKey& key) { return key.keycode == keycode; });
}

}  // namespace x11
