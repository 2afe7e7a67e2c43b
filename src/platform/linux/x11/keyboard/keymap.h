// What the keyboard's keys type, as the server's keyboard map (XKB) has it
// now: for each key and group (each layout of "us,de"), the key symbols of
// its levels and the modifiers that choose each level. From it, the key
// presses that are a hotkey: the keys that type its character in the group
// that is on, each with the modifiers of the level that types it. Read anew
// at every change of the keyboard (a new layout, a switch of group).
//
// The rules, in one place:
// - A key types a character, whichever of X's forms its key symbol has (the
//   legacy `Ukrainian_ghe_with_upturn` or U+0491's own): keys are matched by
//   the characters they type.
// - The group that is on decides. A character it does not type (the "L" of
//   Ctrl+Shift+L with a Russian group on) is taken from the first group that
//   types it, so a hotkey keeps a key in every group; but never on a press
//   where another hotkey's character is typed in the group that is on (see
//   HotkeyPresses).
// - A character is on every key that types it ("<" on comma's key with Shift
//   and on the key beside the left Shift), on each level whose modifiers type
//   it there, AltGr's and Level Five's included, which the settings page
//   cannot see held.
// - Caps Lock never changes a hotkey: levels are those with it off, and each
//   press counts with it on too. Num Lock takes part: a level that Num Lock
//   reaches is reached only with it on.
// - A letter is the key that types it, in either case (or as a title case,
//   "ǅ"), at the level that the hotkey's own Shift, held or not, reaches:
//   "Shift+I" is the key that types "I" with Shift (under a Turkish layout
//   the key of "ı"; that of "i" types "İ" so), "I" the one that types "i"
//   without, and "Ꭰ" the Cherokee key that types it without Shift.
// - A key that types no character (Space, F5, an arrow) is the key that
//   types it without Shift or with the hotkey's own (the space bar of a
//   Khmer or Dzongkha layout types a space only with Shift), also with AltGr
//   held where the key then types the same.
// - A keypad key is the key at its place, with Num Lock on or off, whatever
//   the layout has it type; a keypad key symbol is only ever on the keypad's
//   keys.
// - The server's map is read as it comes: a keyboard without modifier keys,
//   or with keys of no symbols, is a keyboard like any other.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <compare>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace x11 {

struct KeyCombination;

// One way to press a key: its code and the whole modifier state of the
// press, Caps Lock and Num Lock included, as the server matches a grab.
struct Keystroke {
  KeyCode keycode;
  unsigned int modifiers;

  auto operator<=>(const Keystroke&) const = default;
};

// The real modifier bits (Mod1 to Mod5) that the keyboard gives its
// modifier keys; a new layout may give them anew.
struct ModifierBits {
  unsigned int alt = Mod1Mask;
  unsigned int super = Mod4Mask;
  unsigned int num_lock = Mod2Mask;
  unsigned int alt_graph = 0;   // Level Three (AltGr); none without such a key
  unsigned int level_five = 0;  // none without such a key
};

// The presses of a hotkey on this keyboard.
struct HotkeyPresses {
  std::vector<Keystroke> keystrokes;
  // Taken from another group than the one that is on, which does not type
  // the character: another hotkey whose character the group that is on
  // types on the same press has that press.
  bool borrowed = false;
};

class Keymap {
 public:
  // The server's keyboard as it stands; none when XKB cannot give it.
  static std::optional<Keymap> read(Display* display);
  Keymap(Keymap&&) noexcept = default;
  Keymap& operator=(Keymap&&) noexcept = default;
  ~Keymap();

  const ModifierBits& modifiers() const { return modifiers_; }
  // The group that is locked on: the layout the user has switched to.
  int group() const { return group_; }

  // The key symbol the key types in `group` with this modifier state;
  // NoSymbol when none.
  KeySym symbol(KeyCode keycode, int group, unsigned int state) const;

  // The presses that type a key symbol `wanted` takes, holding the `held`
  // modifiers, any of the `free` ones (the ones that choose a level) and Num
  // Lock on or off, each also with Caps Lock on; in the group that is on, or
  // the first group that types it.
  HotkeyPresses presses_typing(const std::function<bool(KeySym)>& wanted, unsigned int held,
                               unsigned int free) const;

  // The keypad's keys that have `keysym` on some level, in the group that is
  // on or the first group that has it.
  std::vector<KeyCode> keypad_keys_with(KeySym keysym) const;

  // Whether the keyboard has a key of this code.
  bool has_key(KeyCode keycode) const;

  // What the key typed without Caps Lock, where with it on it typed `typed`
  // (under a Turkish layout the key of "ı" types "I" then, like the key of
  // "i" under others): the character of the same level, in the group that is
  // on, with Shift held as `shift` says and any of the level keys the page
  // cannot see held. None when no level of the key types `typed` so.
  std::optional<char32_t> without_caps_lock(KeyCode keycode, bool shift, char32_t typed) const;

 private:
  struct FreeKeyboard {
    void operator()(XkbDescPtr keyboard) const;
  };
  Keymap(std::unique_ptr<XkbDescRec, FreeKeyboard> keyboard, int group);

  // The group of the key that `group` selects: a key with fewer groups
  // wraps, clamps or redirects it as its own setting says; -1 for a key
  // with none.
  int key_group(KeyCode keycode, int group) const;
  // The key type of a group of the key; none where the map names none.
  const XkbKeyTypeRec* key_type(KeyCode keycode, int key_group) const;
  // The key symbol of a level of a group of the key; NoSymbol where the map
  // has none.
  KeySym level_symbol(KeyCode keycode, int key_group, int level) const;
  // Whether some level of this group of the key has `keysym`.
  bool group_has_symbol(KeyCode keycode, int key_group, KeySym keysym) const;
  // Whether some level of some group of the key has `keysym`.
  bool has_symbol(KeyCode keycode, KeySym keysym) const;
  // The modifier bit of the key that has `keysym`, by the keyboard's
  // modifier map; `fallback` when no such key has a modifier.
  unsigned int modifier_of(KeySym keysym, unsigned int fallback) const;
  // `search` in the group that is on, then in each other group, until it
  // finds something; whether that was in another group.
  template <typename Found, typename Search>
  std::pair<std::vector<Found>, bool> in_group_that_has_it(Search search) const;

  std::unique_ptr<XkbDescRec, FreeKeyboard> keyboard_;
  int groups_ = 1;
  int group_ = 0;
  ModifierBits modifiers_;
};

// The presses of a hotkey (its combination as parsed) on this keyboard;
// none when no key types its character.
HotkeyPresses presses_of(const Keymap& keymap, const KeyCombination& combination);

}  // namespace x11
