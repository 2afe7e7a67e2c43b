#include "platform/linux/x11/keyboard/keymap.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <gdk/gdk.h>

#include <algorithm>
#include <array>
#include <utility>

#include "platform/hotkey_service.h"
#include "platform/linux/x11/keyboard/key_names.h"

namespace x11 {
namespace {

// The modifier bit of the key that has `keysym` on one of its levels, by the
// keyboard's modifier map; `fallback` when no such key has a modifier.
unsigned int modifier_of(XkbDescPtr keyboard, KeySym keysym, unsigned int fallback) {
  for (int keycode = keyboard->min_key_code; keycode <= keyboard->max_key_code; ++keycode) {
    unsigned int bits = keyboard->map->modmap[keycode];
    if (bits == 0) continue;
    for (int index = 0; index < XkbKeyNumSyms(keyboard, keycode); ++index) {
      if (XkbKeySymsPtr(keyboard, keycode)[index] == keysym) return bits;
    }
  }
  return fallback;
}

// The level that a modifier state chooses in a key type: the one of the map
// entry for exactly the state's modifiers that the type looks at; the first
// level when no entry is.
int level_of(const XkbKeyTypeRec& type, unsigned int state) {
  unsigned int chosen = state & type.mods.mask;
  for (int index = 0; index < type.map_count; ++index) {
    const XkbKTMapEntryRec& entry = type.map[index];
    if (entry.active && entry.mods.mask == chosen) return entry.level;
  }
  return 0;
}

// Every subset of the bits of `mask`, the empty one included.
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

Keymap::Keymap(std::unique_ptr<XkbDescRec, FreeKeyboard> keyboard, int group, ModifierBits modifiers)
    : keyboard_(std::move(keyboard)), group_(group), modifiers_(modifiers) {
  for (int keycode = keyboard_->min_key_code; keycode <= keyboard_->max_key_code; ++keycode) {
    groups_ = std::max(groups_, static_cast<int>(XkbKeyNumGroups(keyboard_.get(), keycode)));
  }
  group_ = std::clamp(group_, 0, groups_ - 1);
}

Keymap::~Keymap() = default;

std::optional<Keymap> Keymap::read(Display* display) {
  constexpr unsigned int kParts = XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask;
  std::unique_ptr<XkbDescRec, FreeKeyboard> keyboard(XkbGetMap(display, kParts, XkbUseCoreKbd));
  if (!keyboard) return std::nullopt;
  XkbStateRec state{};
  int group = XkbGetState(display, XkbUseCoreKbd, &state) == Success ? state.locked_group : 0;
  ModifierBits modifiers{
      .alt = modifier_of(keyboard.get(), XK_Alt_L, Mod1Mask),
      .super = modifier_of(keyboard.get(), XK_Super_L, Mod4Mask),
      .num_lock = modifier_of(keyboard.get(), XK_Num_Lock, Mod2Mask),
      .alt_graph = modifier_of(keyboard.get(), XK_ISO_Level3_Shift, 0),
      .level_five = modifier_of(keyboard.get(), XK_ISO_Level5_Shift, 0),
  };
  return Keymap(std::move(keyboard), group, modifiers);
}

int Keymap::key_group(KeyCode keycode, int group) const {
  XkbDescPtr keyboard = keyboard_.get();
  if (keycode < keyboard->min_key_code || keycode > keyboard->max_key_code) return -1;
  int groups = XkbKeyNumGroups(keyboard, keycode);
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

KeySym Keymap::symbol(KeyCode keycode, int group, unsigned int state) const {
  int key_group = this->key_group(keycode, group);
  if (key_group < 0) return NoSymbol;
  XkbDescPtr keyboard = keyboard_.get();
  int level = level_of(*XkbKeyKeyType(keyboard, keycode, key_group), state);
  if (level >= XkbKeyGroupWidth(keyboard, keycode, key_group)) return NoSymbol;
  return XkbKeySymEntry(keyboard, keycode, level, key_group);
}

template <typename Found, typename Search>
std::vector<Found> Keymap::in_group_that_has_it(Search search) const {
  std::vector<Found> found = search(group_);
  for (int group = 0; found.empty() && group < groups_; ++group) {
    if (group != group_) found = search(group);
  }
  return found;
}

std::vector<Keystroke> Keymap::presses_typing(KeySym keysym, unsigned int free) const {
  std::vector<unsigned int> held = subsets(free & ~(LockMask | modifiers_.num_lock));
  return in_group_that_has_it<Keystroke>([&](int group) {
    std::vector<Keystroke> presses;
    for (int keycode = keyboard_->min_key_code; keycode <= keyboard_->max_key_code; ++keycode) {
      auto key = static_cast<KeyCode>(keycode);
      for (unsigned int modifiers : held) {
        for (unsigned int num_lock : {0u, modifiers_.num_lock}) {
          if (symbol(key, group, modifiers | num_lock) != keysym) continue;
          presses.push_back({key, modifiers | num_lock});
          presses.push_back({key, modifiers | num_lock | LockMask});
        }
      }
    }
    sort_unique(presses);
    return presses;
  });
}

std::vector<KeyCode> Keymap::keys_with(KeySym keysym) const {
  return in_group_that_has_it<KeyCode>([&](int group) {
    std::vector<KeyCode> keys;
    XkbDescPtr keyboard = keyboard_.get();
    for (int keycode = keyboard->min_key_code; keycode <= keyboard->max_key_code; ++keycode) {
      auto key = static_cast<KeyCode>(keycode);
      int key_group = this->key_group(key, group);
      if (key_group < 0) continue;
      for (int level = 0; level < XkbKeyGroupWidth(keyboard, key, key_group); ++level) {
        if (XkbKeySymEntry(keyboard, key, level, key_group) == keysym) {
          keys.push_back(key);
          break;
        }
      }
    }
    return keys;
  });
}

std::vector<Keystroke> presses_of(const Keymap& keymap, const KeyCombination& combination) {
  const ModifierBits& bits = keymap.modifiers();
  unsigned int own = 0;
  if (combination.modifiers & hotkeys::kShift) own |= ShiftMask;
  if (combination.modifiers & hotkeys::kControl) own |= ControlMask;
  if (combination.modifiers & hotkeys::kAlt) own |= bits.alt;
  if (combination.modifiers & hotkeys::kSuper) own |= bits.super;
  // The modifiers that choose levels without the page seeing them held.
  unsigned int level_keys = (bits.alt_graph | bits.level_five) & ~own;
  auto with = [](std::vector<Keystroke> presses, unsigned int own) {
    for (Keystroke& press : presses) press.modifiers |= own;
    return presses;
  };

  KeySym keysym = combination.keysym;
  if (IsKeypadKey(keysym)) {
    std::vector<Keystroke> presses;
    for (KeyCode key : keymap.keys_with(keysym)) {
      for (unsigned int held : {0u, bits.alt_graph & ~own}) {
        for (unsigned int locks : subsets(LockMask | bits.num_lock)) {
          presses.push_back({key, own | held | locks});
        }
      }
    }
    sort_unique(presses);
    return presses;
  }
  if (auto character = character_of(keysym)) {
    if (auto cases = letter_cases(*character)) {
      keysym = gdk_unicode_to_keyval((own & ShiftMask) ? cases->upper : cases->lower);
      own &= ~ShiftMask;
    }
    return with(keymap.presses_typing(keysym, ShiftMask | level_keys), own);
  }
  // A key that types no character: a Shift held is the hotkey's own, unless
  // only Shift reaches it (ISO_Left_Tab, Shift+Tab).
  std::vector<Keystroke> presses = keymap.presses_typing(keysym, level_keys);
  if (presses.empty() && !(own & ShiftMask)) presses = keymap.presses_typing(keysym, level_keys | ShiftMask);
  return with(presses, own);
}

}  // namespace x11
