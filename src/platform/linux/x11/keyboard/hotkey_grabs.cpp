#include "platform/linux/x11/keyboard/hotkey_grabs.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "core/log.h"
#include "core/unicode_text.h"
#include "platform/linux/x11/keyboard/key_names.h"

namespace x11 {
namespace {

// The modifier mask (Mod1..Mod5) that holds a key producing `keysym`.
unsigned int mask_of(Display* display, KeySym keysym, unsigned int fallback) {
  KeyCode keycode = XKeysymToKeycode(display, keysym);
  if (keycode == 0) return fallback;
  XModifierKeymap* map = XGetModifierMapping(display);
  if (!map) return fallback;
  unsigned int mask = fallback;
  for (int modifier = 0; modifier < 8; ++modifier) {
    for (int i = 0; i < map->max_keypermod; ++i) {
      if (map->modifiermap[modifier * map->max_keypermod + i] == keycode) mask = 1u << modifier;
    }
  }
  XFreeModifiermap(map);
  return mask;
}

// The modifier bits of Alt, Super and Num Lock, which the keyboard's
// modifier map chooses (and a new layout may choose anew).
struct ModifierMasks {
  unsigned int alt;
  unsigned int super;
  unsigned int num_lock;
};

ModifierMasks modifier_masks(Display* display) {
  return {mask_of(display, XK_Alt_L, Mod1Mask), mask_of(display, XK_Super_L, Mod4Mask),
          mask_of(display, XK_Num_Lock, Mod2Mask)};
}

unsigned int x_modifiers(uint32_t modifiers, const ModifierMasks& masks) {
  unsigned int mask = 0;
  if (modifiers & hotkeys::kShift) mask |= ShiftMask;
  if (modifiers & hotkeys::kControl) mask |= ControlMask;
  if (modifiers & hotkeys::kAlt) mask |= masks.alt;
  if (modifiers & hotkeys::kSuper) mask |= masks.super;
  return mask;
}

// Where a keysym is typed on this keyboard: the keys, each with the modifiers
// that choose its level that types it ("@" is Shift+2 on a US keyboard and
// AltGr+Q on a German one), so a hotkey of "@" is the keys that type "@",
// never another character's key. Caps Lock and Num Lock are left out: the
// grabs take a combination with either on or off. The first group that has
// the keysym is taken, and in it every key that types it with the fewest
// modifiers besides Shift ("<" on a US keyboard with the extra key beside
// Shift: that key, and Shift+comma; "|" there: Shift+backslash, not the extra
// key with an AltGr the layout has no key for). A level that no modifier the
// server knows selects is skipped.
struct KeyPosition {
  KeyCode keycode;
  unsigned int modifiers;
};

std::optional<unsigned int> level_modifiers(const XkbKeyTypeRec& type, int level, unsigned int locks) {
  if (level == 0) return 0u;
  std::optional<unsigned int> fewest;
  for (int i = 0; i < type.map_count; ++i) {
    const XkbKTMapEntryRec& entry = type.map[i];
    if (!entry.active || entry.level != level) continue;
    unsigned int modifiers = entry.mods.mask & ~locks;
    if (!fewest || __builtin_popcount(modifiers) < __builtin_popcount(*fewest)) fewest = modifiers;
  }
  return fewest;
}

std::vector<KeyPosition> key_positions(Display* display, KeySym keysym, unsigned int locks) {
  XkbDescPtr keyboard = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
  if (!keyboard) {
    KeyCode keycode = XKeysymToKeycode(display, keysym);
    if (keycode == 0) return {};
    return {KeyPosition{keycode, 0}};
  }
  struct Found {
    int group;
    KeyPosition position;
  };
  std::vector<Found> found;  // each key's lowest level that types it, per group
  for (int keycode = keyboard->min_key_code; keycode <= keyboard->max_key_code; ++keycode) {
    for (int group = 0; group < XkbKeyNumGroups(keyboard, keycode); ++group) {
      for (int level = 0; level < XkbKeyGroupWidth(keyboard, keycode, group); ++level) {
        if (XkbKeySymEntry(keyboard, keycode, level, group) != keysym) continue;
        auto modifiers = level_modifiers(*XkbKeyKeyType(keyboard, keycode, group), level, locks);
        if (!modifiers) continue;
        found.push_back({group, KeyPosition{static_cast<KeyCode>(keycode), *modifiers}});
        break;
      }
    }
  }
  XkbFreeKeyboard(keyboard, 0, True);
  if (found.empty()) return {};
  auto beyond_shift = [](const Found& f) {
    return __builtin_popcount(f.position.modifiers & ~ShiftMask);
  };
  int group = std::ranges::min(found, {}, &Found::group).group;
  std::erase_if(found, [&](const Found& f) { return f.group != group; });
  int fewest = beyond_shift(std::ranges::min(found, {}, beyond_shift));
  std::vector<KeyPosition> positions;
  for (const Found& f : found) {
    if (beyond_shift(f) == fewest) positions.push_back(f.position);
  }
  return positions;
}

uint32_t derive_id(uint32_t modifiers, uint32_t keysym) {
  // FNV-1a over both values.
  uint32_t hash = 2166136261u;
  for (uint32_t value : {modifiers, keysym}) {
    for (int byte = 0; byte < 4; ++byte) {
      hash ^= (value >> (8 * byte)) & 0xff;
      hash *= 16777619u;
    }
  }
  return hash;
}

KeyCombination combination_of(const hotkeys::Hotkey& hotkey) {
  return {hotkey.modifiers, hotkey.key};
}

constexpr std::string_view kNoKey = "no key of this keyboard types it";

// setxkbmap sends a burst of notifications, some while the new keyboard is
// still half made: the grabs follow once it has been quiet this long.
constexpr guint kKeyboardSettleMs = 150;

}  // namespace

HotkeyGrabs::HotkeyGrabs(Connection& connection)
    : connection_(connection),
      listener_(connection.add_listener([this](const XEvent& event) { on_event(event); })) {
  Display* display = connection_.display();
  // A held key then repeats as presses alone, not as release-press pairs.
  Bool supported = False;
  XkbSetDetectableAutoRepeat(display, True, &supported);
  // A new layout comes as XKB's new-keyboard and map notifications (the core
  // MappingNotify comes to every client unasked).
  int opcode = 0, error_base = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  if (XkbQueryExtension(display, &opcode, &xkb_event_base_, &error_base, &major, &minor)) {
    constexpr unsigned int kChanges = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
    XkbSelectEvents(display, XkbUseCoreKbd, kChanges, kChanges);
  } else {
    xkb_event_base_ = -1;
  }
}

HotkeyGrabs::~HotkeyGrabs() {
  if (watch_source_) g_source_remove(watch_source_);
  if (settle_source_) g_source_remove(settle_source_);
  connection_.remove_listener(listener_);
  (void)unregister_all();
}

errors::Result<hotkeys::Hotkey> HotkeyGrabs::parse(std::string_view text) const {
  auto combination = parse_key_combination(text);
  if (!combination) {
    return errors::fail(
        fmt::format("Couldn't parse hotkey \"{}\": {}", unicode::excerpt(text), combination.error()));
  }
  return hotkeys::Hotkey{combination->modifiers, combination->keysym,
                         derive_id(combination->modifiers, combination->keysym)};
}

// The same combination with Caps Lock and Num Lock on or off: the server
// matches a grab only on the exact modifier state.
static std::array<unsigned int, 4> lock_variants(unsigned int modifiers, unsigned int num_lock) {
  return {modifiers, modifiers | LockMask, modifiers | num_lock, modifiers | LockMask | num_lock};
}

void HotkeyGrabs::ungrab(const std::vector<Grab>& grabs) {
  for (const Grab& grab : grabs) {
    for (unsigned int modifiers : lock_variants(grab.modifiers, grab.num_lock)) {
      XUngrabKey(connection_.display(), grab.keycode, modifiers, connection_.root());
    }
  }
}

errors::Result<void> HotkeyGrabs::unregister_all() {
  ErrorTrap trap(connection_.display());
  for (const Registered& hotkey : registered_) ungrab(hotkey.grabs);
  registered_.clear();
  handler_ = nullptr;
  if (auto error = trap.sync()) {
    return errors::fail(
        fmt::format("Failed to unregister hotkeys: {}", error_text(connection_.display(), *error)));
  }
  return {};
}

std::vector<HotkeyGrabs::Grab> HotkeyGrabs::place(const hotkeys::Hotkey& hotkey) const {
  Display* display = connection_.display();
  ModifierMasks masks = modifier_masks(display);
  std::vector<Grab> grabs;
  unsigned int own = x_modifiers(hotkey.modifiers, masks);
  for (const KeyPosition& position : key_positions(display, hotkey.key, LockMask | masks.num_lock)) {
    grabs.push_back({position.keycode, own | position.modifiers, masks.num_lock});
  }
  return grabs;
}

std::expected<void, std::string> HotkeyGrabs::not_taken(
    const hotkeys::Hotkey& hotkey, const std::vector<Grab>& grabs,
    const std::vector<Registered>& taken) const {
  // Two texts can name one key ("Shift+Tab" and "ISO_Left_Tab"): the server
  // would take the second grab as a repeat of the first.
  for (const Registered& other : taken) {
    for (const Grab& mine : grabs) {
      for (const Grab& theirs : other.grabs) {
        if (mine.keycode == theirs.keycode && mine.modifiers == theirs.modifiers) {
          return std::unexpected(fmt::format("{}: it is the same key combination as {}",
                                             describe(combination_of(hotkey)),
                                             describe(combination_of(other.hotkey))));
        }
      }
    }
  }
  return {};
}

std::expected<void, std::string> HotkeyGrabs::grab(const hotkeys::Hotkey& hotkey,
                                                   const std::vector<Grab>& grabs) {
  Display* display = connection_.display();
  ErrorTrap trap(display);
  for (const Grab& grab : grabs) {
    for (unsigned int modifiers : lock_variants(grab.modifiers, grab.num_lock)) {
      XGrabKey(display, grab.keycode, modifiers, connection_.root(), False, GrabModeAsync,
               GrabModeAsync);
    }
  }
  auto error = trap.sync();
  if (!error) return {};
  ungrab(grabs);
  trap.sync();
  std::string name = describe(combination_of(hotkey));
  if (error->error_code == BadAccess) {
    return std::unexpected(fmt::format("{}: another application already uses it", name));
  }
  return std::unexpected(fmt::format("{}: {}", name, error_text(display, *error)));
}

errors::Result<void> HotkeyGrabs::register_hotkeys(std::span<const hotkeys::Hotkey> hotkeys,
                                                   hotkeys::Handler handler) {
  std::vector<Registered> added;
  auto refuse = [&](const std::string& why) {
    ErrorTrap trap(connection_.display());
    for (const Registered& done : added) ungrab(done.grabs);
    trap.sync();
    return errors::fail("Failed to register hotkey " + why);
  };
  for (const hotkeys::Hotkey& hotkey : hotkeys) {
    std::vector<Grab> grabs = place(hotkey);
    if (grabs.empty()) {
      // A character of another layout (the session may set the user's after
      // the start): the hotkey takes its key when the keyboard has one.
      added.push_back({hotkey, {}});
      continue;
    }
    for (const auto* others : {&registered_, &added}) {
      if (auto free = not_taken(hotkey, grabs, *others); !free) return refuse(free.error());
    }
    if (auto taken = grab(hotkey, grabs); !taken) return refuse(taken.error());
    added.push_back({hotkey, std::move(grabs)});
  }
  for (const Registered& waiting : added) {
    if (!waiting.grabs.empty()) continue;
    logging::line(fmt::format("[hotkeys] {}: {}; the hotkey waits for a layout that types it",
                              describe(combination_of(waiting.hotkey)), kNoKey));
  }
  registered_.insert(registered_.end(), added.begin(), added.end());
  handler_ = std::move(handler);
  return {};
}

bool HotkeyGrabs::is_keyboard_change(const XEvent& event) const {
  if (event.type == MappingNotify) return event.xmapping.request != MappingPointer;
  if (xkb_event_base_ < 0 || event.type != xkb_event_base_ + XkbEventCode) return false;
  int kind = reinterpret_cast<const XkbEvent&>(event).any.xkb_type;
  return kind == XkbNewKeyboardNotify || kind == XkbMapNotify;
}

void HotkeyGrabs::keyboard_changed() {
  if (settle_source_) g_source_remove(settle_source_);
  settle_source_ = g_timeout_add(
      kKeyboardSettleMs,
      [](gpointer self) -> gboolean {
        auto* grabs = static_cast<HotkeyGrabs*>(self);
        grabs->settle_source_ = 0;
        grabs->follow_keyboard();
        return G_SOURCE_REMOVE;
      },
      this);
}

void HotkeyGrabs::follow_keyboard() {
  // Each hotkey on its own: one the new layout cannot type keeps its keys
  // (better than no hotkey at all) or goes on waiting, and the other follows.
  std::vector<std::vector<Grab>> wanted;
  bool moves = false;
  for (const Registered& hotkey : registered_) {
    wanted.push_back(place(hotkey.hotkey));
    if (wanted.back().empty()) {
      logging::line(fmt::format("[hotkeys] The keyboard changed; {}: {}; the hotkey {}",
                                describe(combination_of(hotkey.hotkey)), kNoKey,
                                hotkey.grabs.empty() ? "goes on waiting" : "stays on its keys"));
      wanted.back() = hotkey.grabs;
    }
    moves = moves || wanted.back() != hotkey.grabs;
  }
  if (!moves) return;

  {
    ErrorTrap trap(connection_.display());
    for (const Registered& hotkey : registered_) ungrab(hotkey.grabs);
    trap.sync();
  }
  std::vector<Registered> placed;
  bool followed = false;
  for (size_t index = 0; index < registered_.size(); ++index) {
    const Registered& hotkey = registered_[index];
    auto take = [&](const std::vector<Grab>& grabs) {
      auto free = not_taken(hotkey.hotkey, grabs, placed);
      return free ? grab(hotkey.hotkey, grabs) : free;
    };
    auto taken = take(wanted[index]);
    if (taken) {
      followed = followed || wanted[index] != hotkey.grabs;
      placed.push_back({hotkey.hotkey, wanted[index]});
      continue;
    }
    // Another program holds the new keys, or another hotkey took them: the
    // old keys, when they are free, or none until the next change.
    bool stays = !hotkey.grabs.empty() && take(hotkey.grabs);
    placed.push_back({hotkey.hotkey, stays ? hotkey.grabs : std::vector<Grab>{}});
    logging::line(fmt::format("[hotkeys] The keyboard changed; {}; the hotkey {}", taken.error(),
                              stays ? "stays on its keys" : "waits for the next change"));
  }
  registered_ = std::move(placed);
  if (followed) logging::line("[hotkeys] The keyboard changed: the hotkeys follow its layout");
}

void HotkeyGrabs::on_event(const XEvent& event) {
  if (is_keyboard_change(event)) {
    keyboard_changed();
    return;
  }
  if (event.type != KeyPress && event.type != KeyRelease) return;
  const XKeyEvent& key = event.xkey;
  auto keycode = static_cast<KeyCode>(key.keycode);
  if (event.type == KeyRelease) {
    // Matched on the key alone: the modifiers may be let go first.
    auto held = held_.find(keycode);
    if (held == held_.end()) return;
    hotkeys::Hotkey hotkey = held->second;
    held_.erase(held);
    if (handler_) handler_(hotkey, hotkeys::KeyState::released);
    return;
  }
  for (const Registered& registered : registered_) {
    for (const Grab& grab : registered.grabs) {
      // The modifier keys held, apart from Caps Lock and Num Lock (the group
      // bits above them say which layout is on, not which keys are down).
      unsigned int modifiers = key.state & 0xff & ~(LockMask | grab.num_lock);
      if (grab.keycode != keycode || grab.modifiers != modifiers) continue;
      if (!held_.emplace(keycode, registered.hotkey).second) return;  // autorepeat
      // The handler may replace the registration: call with copies.
      hotkeys::Hotkey hotkey = registered.hotkey;
      hotkeys::Handler handler = handler_;
      if (handler) handler(hotkey, hotkeys::KeyState::pressed);
      return;
    }
  }
}

void HotkeyGrabs::release_keyboard_grab() {
  if (held_.empty()) return;
  XUngrabKeyboard(connection_.display(), CurrentTime);
  XFlush(connection_.display());
  watch_held_keys();
}

void HotkeyGrabs::watch_held_keys() {
  if (watch_source_) return;
  // Their releases now go to the window in front, so the keyboard is asked.
  watch_source_ = g_timeout_add(
      30,
      [](gpointer self) -> gboolean {
        auto* grabs = static_cast<HotkeyGrabs*>(self);
        if (grabs->poll_held_keys()) return G_SOURCE_CONTINUE;
        grabs->watch_source_ = 0;
        return G_SOURCE_REMOVE;
      },
      this);
}

bool HotkeyGrabs::poll_held_keys() {
  char keys[32] = {};
  XQueryKeymap(connection_.display(), keys);
  for (auto held = held_.begin(); held != held_.end();) {
    bool down = keys[held->first / 8] & (1 << (held->first % 8));
    held = down ? std::next(held) : held_.erase(held);
  }
  return !held_.empty();
}

}  // namespace x11
