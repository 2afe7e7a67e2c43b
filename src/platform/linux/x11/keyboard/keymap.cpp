#include "platform/linux/x11/keyboard/keymap.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <utility>

#include "platform/hotkey_service.h"
#include "platform/linux/x11/keyboard/key_names.h"
#include "platform/linux/x11/keyboard/key_places.h"

namespace x11 {
namespace {

// The level that a modifier state chooses in a key type: the one of the map
// entry for exactly the state's modifiers that the type looks at; the first
// level when no entry is.
int level_of(const XkbKeyTypeRec& type, unsigned int state) {
  if (!type.map) return 0;
  unsigned int chosen = state & type.mods.mask;
  for (int index = 0; index < type.map_count; ++index) {
    const XkbKTMapEntryRec& entry = type.map[index];
    if (entry.active && entry.mods.mask == chosen) return entry.level;
  }
  return 0;
}

// Every subset of the bits of `mask`, the empty one included; the empty one
// last.
std::vector<unsigned int> subsets(unsigned int mask) {
  std::vector<unsigned int> all;
  for (unsigned int subset = mask;; subset = (subset - 1) & mask) {
    all.push_back(subset);
    if (subset == 0) break;
  }
  return all;
}

template <typename T>
void sort_unique(std::vector<T>& items) {
  std::ranges::sort(items);
  items.erase(std::unique(items.begin(), items.end()), items.end());
}

}  // namespace

void Keymap::FreeKeyboard::operator()(XkbDescPtr keyboard) const { XkbFreeKeyboard(keyboard, 0, True); }

Keymap::Keymap(std::unique_ptr<XkbDescRec, FreeKeyboard> keyboard, int group)
    : keyboard_(std::move(keyboard)), group_(group) {
  for (int keycode = keyboard_->min_key_code; keycode <= keyboard_->max_key_code; ++keycode) {
    groups_ = std::max(groups_, std::min(static_cast<int>(XkbKeyNumGroups(keyboard_.get(), keycode)),
                                         XkbNumKbdGroups));
  }
  group_ = std::clamp(group_, 0, groups_ - 1);
}

Keymap::~Keymap() = default;

std::optional<Keymap> Keymap::read(Display* display) {
  constexpr unsigned int kParts = XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask;
  std::unique_ptr<XkbDescRec, FreeKeyboard> keyboard(XkbGetMap(display, kParts, XkbUseCoreKbd));
  if (!keyboard) return std::nullopt;
  // The modifier map is left out when no key is a modifier; the others are
  // always there, but are not taken on trust.
  const XkbClientMapRec* map = keyboard->map;
  if (!map || !map->key_sym_map || !map->types || !map->syms) return std::nullopt;
  XkbStateRec state{};
  int group = XkbGetState(display, XkbUseCoreKbd, &state) == Success ? state.locked_group : 0;
  Keymap keymap(std::move(keyboard), group);
  keymap.modifiers_ = {
      .alt = keymap.modifier_of(XK_Alt_L, Mod1Mask),
      .super = keymap.modifier_of(XK_Super_L, Mod4Mask),
      .num_lock = keymap.modifier_of(XK_Num_Lock, Mod2Mask),
      .alt_graph = keymap.modifier_of(XK_ISO_Level3_Shift, 0),
      .level_five = keymap.modifier_of(XK_ISO_Level5_Shift, 0),
  };
  return keymap;
}

bool Keymap::has_key(KeyCode keycode) const {
  return keycode >= keyboard_->min_key_code && keycode <= keyboard_->max_key_code;
}

int Keymap::key_group(KeyCode keycode, int group) const {
  if (!has_key(keycode)) return -1;
  XkbDescPtr keyboard = keyboard_.get();
  int groups = std::min(static_cast<int>(XkbKeyNumGroups(keyboard, keycode)), XkbNumKbdGroups);
  if (groups == 0) return -1;
  if (group < groups) return group;
  unsigned char info = XkbKeyGroupInfo(keyboard, keycode);
  switch (XkbOutOfRangeGroupAction(info)) {
    case XkbClampIntoRange:
      return groups - 1;
    case XkbRedirectIntoRange: {
      int redirected = XkbOutOfRangeGroupNumber(info);
      return redirected < groups ? redirected : 0;
    }
    default:
      return group % groups;
  }
}

const XkbKeyTypeRec* Keymap::key_type(KeyCode keycode, int key_group) const {
  const XkbClientMapRec& map = *keyboard_->map;
  int index = map.key_sym_map[keycode].kt_index[key_group];
  return index < map.num_types ? &map.types[index] : nullptr;
}

KeySym Keymap::level_symbol(KeyCode keycode, int key_group, int level) const {
  const XkbKeyTypeRec* type = key_type(keycode, key_group);
  const XkbClientMapRec& map = *keyboard_->map;
  int width = map.key_sym_map[keycode].width;
  if (!type || level < 0 || level >= type->num_levels || level >= width) return NoSymbol;
  size_t index = size_t{map.key_sym_map[keycode].offset} + size_t(width) * key_group + level;
  return index < map.num_syms ? map.syms[index] : NoSymbol;
}

bool Keymap::group_has_symbol(KeyCode keycode, int key_group, KeySym keysym) const {
  const XkbKeyTypeRec* type = key_type(keycode, key_group);
  for (int level = 0; type && level < type->num_levels; ++level) {
    if (level_symbol(keycode, key_group, level) == keysym) return true;
  }
  return false;
}

bool Keymap::has_symbol(KeyCode keycode, KeySym keysym) const {
  for (int group = 0; group < groups_; ++group) {
    int key_group = this->key_group(keycode, group);
    if (key_group < 0) return false;
    if (group_has_symbol(keycode, key_group, keysym)) return true;
  }
  return false;
}

unsigned int Keymap::modifier_of(KeySym keysym, unsigned int fallback) const {
  const unsigned char* modmap = keyboard_->map->modmap;
  if (!modmap) return fallback;
  for (int keycode = keyboard_->min_key_code; keycode <= keyboard_->max_key_code; ++keycode) {
    unsigned int bits = modmap[keycode];
    if (bits != 0 && has_symbol(static_cast<KeyCode>(keycode), keysym)) return bits;
  }
  return fallback;
}

KeySym Keymap::symbol(KeyCode keycode, int group, unsigned int state) const {
  int key_group = this->key_group(keycode, group);
  if (key_group < 0) return NoSymbol;
  const XkbKeyTypeRec* type = key_type(keycode, key_group);
  if (!type) return NoSymbol;
  return level_symbol(keycode, key_group, level_of(*type, state));
}

template <typename Found, typename Search>
std::pair<std::vector<Found>, bool> Keymap::in_group_that_has_it(Search search) const {
  std::vector<Found> found = search(group_);
  for (int group = 0; found.empty() && group < groups_; ++group) {
    if (group == group_) continue;
    found = search(group);
    if (!found.empty()) return {std::move(found), true};
  }
  return {std::move(found), false};
}

HotkeyPresses Keymap::presses_typing(const std::function<bool(KeySym)>& wanted, unsigned int held,
                                     unsigned int free) const {
  std::vector<unsigned int> chosen = subsets(free & ~(held | LockMask | modifiers_.num_lock));
  auto [presses, borrowed] = in_group_that_has_it<Keystroke>([&](int group) {
    std::vector<Keystroke> presses;
    for (int keycode = keyboard_->min_key_code; keycode <= keyboard_->max_key_code; ++keycode) {
      auto key = static_cast<KeyCode>(keycode);
      for (unsigned int modifiers : chosen) {
        for (unsigned int num_lock : {0u, modifiers_.num_lock}) {
          unsigned int state = held | modifiers | num_lock;
          KeySym typed = symbol(key, group, state);
          if (typed == NoSymbol || !wanted(typed)) continue;
          presses.push_back({key, state});
          presses.push_back({key, state | LockMask});
        }
      }
    }
    sort_unique(presses);
    return presses;
  });
  return {std::move(presses), borrowed};
}

std::vector<KeyCode> Keymap::keypad_keys_with(KeySym keysym) const {
  return in_group_that_has_it<KeyCode>([&](int group) {
           std::vector<KeyCode> keys;
           for (int keycode = keyboard_->min_key_code; keycode <= keyboard_->max_key_code; ++keycode) {
             auto key = static_cast<KeyCode>(keycode);
             int key_group = this->key_group(key, group);
             if (key_group >= 0 && is_keypad_key(key) && group_has_symbol(key, key_group, keysym)) {
               keys.push_back(key);
             }
           }
           return keys;
         })
      .first;
}

std::optional<char32_t> Keymap::without_caps_lock(KeyCode keycode, bool shift, char32_t typed) const {
  std::vector<unsigned int> level_keys = subsets(modifiers_.alt_graph | modifiers_.level_five);
  std::ranges::reverse(level_keys);  // none held first
  for (unsigned int held : level_keys) {
    unsigned int state = (shift ? ShiftMask : 0) | held;
    KeySym plain = symbol(keycode, group_, state);
    KeySym locked = symbol(keycode, group_, state | LockMask);
    auto with_lock = character_of(locked);
    if (!with_lock) continue;
    // On a level that Caps Lock does not choose, X may type the character in
    // upper case.
    auto cases = letter_cases(*with_lock);
    if (*with_lock == typed || (locked == plain && cases && cases->upper == typed)) return character_of(plain);
  }
  return std::nullopt;
}

HotkeyPresses presses_of(const Keymap& keymap, const KeyCombination& combination) {
  const ModifierBits& bits = keymap.modifiers();
  unsigned int own = 0;
  if (combination.modifiers & hotkeys::kShift) own |= ShiftMask;
  if (combination.modifiers & hotkeys::kControl) own |= ControlMask;
  if (combination.modifiers & hotkeys::kAlt) own |= bits.alt;
  if (combination.modifiers & hotkeys::kSuper) own |= bits.super;
  // The modifiers that choose levels without the page seeing them held.
  unsigned int level_keys = (bits.alt_graph | bits.level_five) & ~own;
  auto with = [](HotkeyPresses presses, unsigned int own) {
    for (Keystroke& press : presses.keystrokes) press.modifiers |= own;
    sort_unique(presses.keystrokes);
    return presses;
  };

  KeySym keysym = combination.keysym;
  if (IsKeypadKey(keysym)) {
    // The key at the place the text names; a keypad keysym named by hand,
    // the keypad's keys that have it.
    std::vector<KeyCode> keys;
    if (auto place = keypad_keycode(keysym)) {
      if (keymap.has_key(*place)) keys.push_back(*place);
    } else {
      keys = keymap.keypad_keys_with(keysym);
    }
    HotkeyPresses presses;
    for (KeyCode key : keys) {
      for (unsigned int held : {0u, bits.alt_graph & ~own}) {
        for (unsigned int locks : subsets(LockMask | bits.num_lock)) {
          presses.keystrokes.push_back({key, own | held | locks});
        }
      }
    }
    sort_unique(presses.keystrokes);
    return presses;
  }
  if (auto character = character_of(keysym)) {
    if (auto cases = letter_cases(*character)) {
      // The level that the hotkey's Shift, held or not, reaches: the key
      // that types the letter there, in either case (a Cherokee key types a
      // capital without Shift, and another capital with it) or as a title
      // case ("ǅ" of "ǆ").
      auto types_it = [cases](KeySym typed) {
        auto character = character_of(typed);
        if (!character) return false;
        auto its = letter_cases(*character);
        return *character == cases->upper || (its ? its->lower : *character) == cases->lower;
      };
      return with(keymap.presses_typing(types_it, own & ShiftMask, level_keys), own);
    }
    // The Shift that types the character is part of it.
    auto types_it = [wanted = *character](KeySym typed) { return character_of(typed) == wanted; };
    return with(keymap.presses_typing(types_it, 0, ShiftMask | level_keys), own);
  }
  // A key that types no character: the key that types it without Shift or
  // with the hotkey's own (under a Khmer layout the space bar types a space
  // only with Shift); failing that, a key that only Shift reaches
  // (ISO_Left_Tab, Shift+Tab).
  auto is_it = [keysym](KeySym typed) { return typed == keysym; };
  HotkeyPresses presses = keymap.presses_typing(is_it, 0, level_keys | (own & ShiftMask));
  if (presses.keystrokes.empty() && !(own & ShiftMask)) {
    presses = keymap.presses_typing(is_it, 0, level_keys | ShiftMask);
  }
  return with(presses, own);
}

}  // namespace x11
