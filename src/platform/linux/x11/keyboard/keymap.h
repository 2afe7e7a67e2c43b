// What the keyboard's keys type, as the server's keyboard map (XKB) has it
// now: for each key and group (each layout of "us,de"), the key symbols of
// its levels and the modifiers that choose each level. From it, the key
// presses that are a hotkey: the keys that type its character in the group
// that is on, each with the modifiers of the level that types it. Read anew
// at every change of the keyboard (a new layout, a switch of group).
//
// The rules, in one place:
// - The group that is on decides. A character it does not type (the "L" of
//   Ctrl+Shift+L with a Russian group on) is taken from the first group that
//   types it, so a hotkey keeps a key in every group.
// - A character is on every key that types it ("<" on comma's key with Shift
//   and on the key beside the left Shift), on each level whose modifiers type
//   it there, AltGr's and Level Five's included, which the settings page
//   cannot see held.
// - Caps Lock never changes a hotkey: levels are those with it off, and each
//   press counts with it on too. Num Lock takes part: a level that Num Lock
//   reaches is reached only with it on.
// - A letter's Shift says its case: "Shift+I" is the key that types "I"
//   (under a Turkish layout the key of "ı"), "I" the one that types "i".
// - A key that types no character (F5, an arrow) is that key, also with AltGr
//   held where the key then types the same.
// - A keypad key is the key itself, with Num Lock on or off.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <compare>
#include <memory>
#include <optional>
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

  // The presses that type `keysym`, holding any of the `free` modifiers (the
  // ones that choose a level) and Num Lock on or off, each also with Caps
  // Lock on; in the group that is on, or the first group that types it.
  std::vector<Keystroke> presses_typing(KeySym keysym, unsigned int free) const;

  // The keys that have `keysym` on some level, in the group that is on or
  // the first group that has it.
  std::vector<KeyCode> keys_with(KeySym keysym) const;

 private:
  struct FreeKeyboard {
    void operator()(XkbDescPtr keyboard) const;
  };
  Keymap(std::unique_ptr<XkbDescRec, FreeKeyboard> keyboard, int group, ModifierBits modifiers);

  // The group of the key that `group` selects: a key with fewer groups
  // wraps, clamps or redirects it as its own setting says; -1 for a key
  // with none.
  int key_group(KeyCode keycode, int group) const;
  // `search` in the group that is on, then in each other group, until it
  // finds something.
  template <typename Found, typename Search>
  std::vector<Found> in_group_that_has_it(Search search) const;

  std::unique_ptr<XkbDescRec, FreeKeyboard> keyboard_;
  int groups_ = 1;
  int group_ = 0;
  ModifierBits modifiers_;
};

// The presses of a hotkey (its combination as parsed) on this keyboard;
// none when no key types its character.
std::vector<Keystroke> presses_of(const Keymap& keymap, const KeyCombination& combination);

}  // namespace x11
