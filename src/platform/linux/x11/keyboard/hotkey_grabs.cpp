#include "platform/linux/x11/keyboard/hotkey_grabs.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "core/log.h"
#include "core/unicode_text.h"
#include "platform/linux/x11/keyboard/key_names.h"
#include "platform/linux/x11/keyboard/key_places.h"
#include "platform/linux/x11/keyboard/keys_down.h"

namespace x11 {
namespace {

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
constexpr std::string_view kGaveWay =
    "the keys that type it in another layout type another hotkey's character in the layout that is on";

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
  // MappingNotify comes to every client unasked), a switch of group as a
  // state notification.
  int opcode = 0, error_base = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  if (XkbQueryExtension(display, &opcode, &xkb_event_base_, &error_base, &major, &minor)) {
    constexpr unsigned int kChanges = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
    XkbSelectEvents(display, XkbUseCoreKbd, kChanges, kChanges);
    XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, XkbGroupLockMask, XkbGroupLockMask);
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

void HotkeyGrabs::ungrab(const std::vector<Grab>& grabs) {
  for (const Grab& grab : grabs) XUngrabKey(connection_.display(), grab.keycode, grab.modifiers, connection_.root());
}

errors::Result<void> HotkeyGrabs::unregister_all() {
  ErrorTrap trap(connection_.display());
  for (const Registered& hotkey : registered_) ungrab(hotkey.grabs);
  if (!registered_.empty()) let_go_ = std::move(registered_);
  registered_.clear();
  handler_ = nullptr;
  if (auto error = trap.sync()) {
    return errors::fail(
        fmt::format("Failed to unregister hotkeys: {}", error_text(connection_.display(), *error)));
  }
  return {};
}

std::vector<HotkeyGrabs::Place> HotkeyGrabs::place(const std::optional<Keymap>& keymap,
                                                   const std::vector<hotkeys::Hotkey>& hotkeys) {
  std::vector<HotkeyPresses> found;
  for (const hotkeys::Hotkey& hotkey : hotkeys) {
    found.push_back(keymap ? presses_of(*keymap, combination_of(hotkey)) : HotkeyPresses{});
  }
  std::vector<Place> places;
  for (const HotkeyPresses& mine : found) {
    Place place{mine.keystrokes};
    if (mine.borrowed) {
      // The group that is on first: a press that types another hotkey's
      // character there is that hotkey's.
      std::erase_if(place.grabs, [&](const Grab& grab) {
        return std::ranges::any_of(found, [&](const HotkeyPresses& other) {
          return !other.borrowed && std::ranges::binary_search(other.keystrokes, grab);
        });
      });
      place.gave_way = place.grabs.empty();
    }
    places.push_back(std::move(place));
  }
  return places;
}

std::expected<void, std::string> HotkeyGrabs::take(const std::vector<Grab>& grabs,
                                                   const std::vector<const Registered*>& taken) {
  // Two texts can name one key ("Shift+Tab" and "ISO_Left_Tab"): the server
  // would take the second grab as a repeat of the first.
  for (const Registered* other : taken) {
    for (const Grab& mine : grabs) {
      if (std::ranges::find(other->grabs, mine) != other->grabs.end()) {
        return std::unexpected(
            fmt::format("it is the same key combination as {}", describe(combination_of(other->hotkey))));
      }
    }
  }
  Display* display = connection_.display();
  ErrorTrap trap(display);
  for (const Grab& grab : grabs) {
    XGrabKey(display, grab.keycode, grab.modifiers, connection_.root(), False, GrabModeAsync, GrabModeAsync);
  }
  auto error = trap.sync();
  if (!error) return {};
  ungrab(grabs);
  trap.sync();
  if (error->error_code == BadAccess) return std::unexpected("another application already uses it");
  return std::unexpected(error_text(display, *error));
}

errors::Result<void> HotkeyGrabs::register_hotkeys(std::span<const hotkeys::Registration> hotkeys,
                                                   hotkeys::Handler handler) {
  std::vector<hotkeys::Hotkey> wanted_hotkeys;
  for (const hotkeys::Registration& wanted : hotkeys) wanted_hotkeys.push_back(wanted.hotkey);
  std::vector<Place> places = place(Keymap::read(connection_.display()), wanted_hotkeys);
  std::vector<Registered> added;
  added.reserve(hotkeys.size());
  std::vector<std::string> lines;
  for (size_t index = 0; index < hotkeys.size(); ++index) {
    const hotkeys::Registration& wanted = hotkeys[index];
    const hotkeys::Hotkey& hotkey = wanted.hotkey;
    std::string name = describe(combination_of(hotkey));
    std::vector<Grab> grabs = std::move(places[index].grabs);
    std::vector<const Registered*> taken;
    for (const auto* others : {&registered_, &added}) {
      for (const Registered& other : *others) taken.push_back(&other);
    }
    // Why the hotkey has no keys now, and what it would wait for.
    struct Unplaced {
      std::string why;
      std::string_view waits_for;
    };
    std::optional<Unplaced> unplaced;
    if (!grabs.empty()) {
      if (auto took = take(grabs, taken); !took) unplaced = Unplaced{took.error(), "the next change of the keyboard"};
    } else {
      // A character of another layout (the session may set the user's after
      // the start): the hotkey takes its key when the keyboard has one. One
      // registered again meanwhile (a capture, a change of the other hotkey)
      // keeps the keys it had, as at a change of the keyboard.
      std::string why(places[index].gave_way ? kGaveWay : kNoKey);
      grabs = keys_let_go_of(hotkey);
      if (grabs.empty()) {
        unplaced = Unplaced{why, "a layout that types it"};
      } else if (auto took = take(grabs, taken); !took) {
        unplaced = Unplaced{fmt::format("{}, and on its keys {}", why, took.error()), "a layout that types it"};
      } else {
        lines.push_back(fmt::format("{}: {}; the hotkey stays on its keys", name, why));
      }
    }
    if (!unplaced) {
      added.push_back({hotkey, std::move(grabs)});
    } else if (wanted.when_unplaced == hotkeys::WhenUnplaced::wait) {
      lines.push_back(fmt::format("{}: {}; the hotkey waits for {}", name, unplaced->why, unplaced->waits_for));
      added.push_back({hotkey, {}});
    } else {
      ErrorTrap trap(connection_.display());
      for (const Registered& done : added) ungrab(done.grabs);
      trap.sync();
      return errors::fail(fmt::format("Failed to register hotkey {}: {}", name, unplaced->why));
    }
  }
  for (const std::string& line : lines) logging::line("[hotkeys] " + line);
  registered_.insert(registered_.end(), added.begin(), added.end());
  handler_ = std::move(handler);
  hold_keys_down(added);
  return {};
}

std::vector<HotkeyGrabs::Grab> HotkeyGrabs::keys_let_go_of(const hotkeys::Hotkey& hotkey) const {
  auto found = std::ranges::find(let_go_, hotkey, &Registered::hotkey);
  return found == let_go_.end() ? std::vector<Grab>{} : found->grabs;
}

bool HotkeyGrabs::is_keyboard_change(const XEvent& event) const {
  if (event.type == MappingNotify) return event.xmapping.request != MappingPointer;
  if (xkb_event_base_ < 0 || event.type != xkb_event_base_ + XkbEventCode) return false;
  int kind = reinterpret_cast<const XkbEvent&>(event).any.xkb_type;
  return kind == XkbNewKeyboardNotify || kind == XkbMapNotify;
}

bool HotkeyGrabs::is_group_switch(const XEvent& event) const {
  if (xkb_event_base_ < 0 || event.type != xkb_event_base_ + XkbEventCode) return false;
  const auto& xkb = reinterpret_cast<const XkbEvent&>(event);
  return xkb.any.xkb_type == XkbStateNotify && (xkb.state.changed & XkbGroupLockMask);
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
  size_t count = registered_.size();
  std::vector<hotkeys::Hotkey> hotkeys;
  for (const Registered& registered : registered_) hotkeys.push_back(registered.hotkey);
  // Where each hotkey's character is now; none when no key types it.
  std::vector<Place> places = place(Keymap::read(connection_.display()), hotkeys);
  std::vector<std::vector<Grab>> fresh(count);
  bool moves = false;
  for (size_t index = 0; index < count; ++index) {
    fresh[index] = places[index].grabs;
    moves = moves || (!fresh[index].empty() && fresh[index] != registered_[index].grabs);
  }
  auto none_for = [&](size_t index) { return places[index].gave_way ? kGaveWay : kNoKey; };
  std::vector<std::string> lines;
  auto say = [&](size_t index, std::string_view what, std::string_view outcome) {
    lines.push_back(fmt::format("[hotkeys] The keyboard changed; {}: {}; the hotkey {}",
                                describe(combination_of(registered_[index].hotkey)), what, outcome));
  };
  if (!moves) {
    for (size_t index = 0; index < count; ++index) {
      if (!fresh[index].empty()) continue;
      say(index, none_for(index), registered_[index].grabs.empty() ? "goes on waiting" : "stays on its keys");
    }
    for (const std::string& line : lines) logging::line(line);
    return;
  }

  {
    ErrorTrap trap(connection_.display());
    for (const Registered& hotkey : registered_) ungrab(hotkey.grabs);
    trap.sync();
  }
  // First the hotkeys whose characters are on the keys, in their order; then
  // the others on their old keys, where these are still free. A hotkey that
  // gets no keys waits for the next change.
  std::vector<Registered> placed;
  for (const Registered& hotkey : registered_) placed.push_back({hotkey.hotkey, {}});
  std::vector<std::optional<std::string>> refused(count);
  auto try_take = [&](size_t index, const std::vector<Grab>& grabs) {
    std::vector<const Registered*> taken;
    for (const Registered& other : placed) taken.push_back(&other);
    auto took = take(grabs, taken);
    if (took) placed[index].grabs = grabs;
    return took;
  };
  for (size_t index = 0; index < count; ++index) {
    if (fresh[index].empty()) continue;
    if (auto took = try_take(index, fresh[index]); !took) refused[index] = took.error();
  }
  bool followed = false;
  for (size_t index = 0; index < count; ++index) {
    const std::vector<Grab>& old = registered_[index].grabs;
    if (!placed[index].grabs.empty()) {
      followed = followed || placed[index].grabs != old;
      continue;
    }
    std::string_view what = refused[index] ? std::string_view(*refused[index]) : none_for(index);
    if (old.empty() || old == fresh[index]) {
      say(index, what, refused[index] ? "waits for the next change" : "goes on waiting");
    } else if (auto stays = try_take(index, old); stays) {
      say(index, what, "stays on its keys");
    } else {
      say(index, fmt::format("{}, and on its keys {}", what, stays.error()), "waits for the next change");
    }
  }
  registered_ = std::move(placed);
  hold_keys_down(registered_);
  for (const std::string& line : lines) logging::line(line);
  if (followed) logging::line("[hotkeys] The keyboard changed: the hotkeys follow its layout");
}

std::optional<std::string> HotkeyGrabs::without_caps_lock(std::string_view place, std::string_view typed,
                                                         bool shift) const {
  std::optional<KeyCode> keycode = keycode_at(place);
  if (typed.size() > 4) return std::nullopt;  // more than one character
  std::vector<char32_t> character = unicode::code_points(typed);
  if (!keycode || character.size() != 1) return std::nullopt;
  std::optional<Keymap> keymap = Keymap::read(connection_.display());
  if (!keymap) return std::nullopt;
  std::optional<char32_t> unlocked = keymap->without_caps_lock(*keycode, shift, character[0]);
  if (!unlocked) return std::nullopt;
  char utf8[8] = {};
  g_unichar_to_utf8(*unlocked, utf8);
  return std::string(utf8);
}

void HotkeyGrabs::on_event(const XEvent& event) {
  if (is_keyboard_change(event)) {
    keyboard_changed();
    return;
  }
  if (is_group_switch(event)) {
    // One request of the user's, whole when it comes: followed at once,
    // unless a new keyboard is still settling.
    if (!settle_source_) follow_keyboard();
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
  // The modifier state (the group bits above it say which layout is on, not
  // which keys are down).
  unsigned int modifiers = key.state & 0xff;
  for (const Registered& registered : registered_) {
    for (const Grab& grab : registered.grabs) {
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

void HotkeyGrabs::hold_keys_down(const std::vector<Registered>& hotkeys) {
  const KeysDown keys(connection_.display());
  for (const Registered& registered : hotkeys) {
    for (const Grab& grab : registered.grabs) {
      if (keys.has(grab.keycode)) held_.emplace(grab.keycode, registered.hotkey);
    }
  }
  if (!held_.empty()) watch_held_keys();
}

bool HotkeyGrabs::poll_held_keys() {
  const KeysDown keys(connection_.display());
  for (auto held = held_.begin(); held != held_.end();) {
    held = keys.has(held->first) ? std::next(held) : held_.erase(held);
  }
  return !held_.empty();
}

}  // namespace x11
