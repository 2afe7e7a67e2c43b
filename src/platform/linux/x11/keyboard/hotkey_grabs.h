// The global hotkey service on X11: each hotkey is a set of passive key grabs
// on the root window, its presses and releases come to the handler on the
// main loop, and a held key's autorepeat counts as one press (a key already
// down when its grab is taken fires only once pressed anew). Which key
// presses a hotkey is, the keyboard's lookup (keymap.h) says: a character is
// the keys that type it in the group that is on, with the modifiers of their
// levels ("@" is AltGr+Q under a German layout; "<" is both Shift+comma and
// the extra key beside Shift under a US one). When the keyboard changes (a
// switch of group, setxkbmap, the session applying the user's layout after a
// start at login), the grabs are worked out again: a hotkey whose character
// is on the keys wins them over one whose character no key types, which
// stays on its old keys where they are free; a hotkey that has none waits
// for a change that gives it some. Registered again (after a capture, or a
// change of the other hotkey), a hotkey that no key types keeps its keys the
// same way. A key's character in the group that is on outranks another
// hotkey's character taken from another group.
#pragma once

#include <X11/Xlib.h>

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/hotkey_service.h"
#include "platform/linux/x11/connection.h"
#include "platform/linux/x11/keyboard/keymap.h"

namespace x11 {

class HotkeyGrabs final : public hotkeys::HotkeyService {
 public:
  explicit HotkeyGrabs(Connection& connection);
  ~HotkeyGrabs() override;

  errors::Result<hotkeys::Hotkey> parse(std::string_view text) const override;
  errors::Result<void> unregister_all() override;
  errors::Result<void> register_hotkeys(std::span<const hotkeys::Registration> hotkeys,
                                        hotkeys::Handler handler) override;
  std::optional<std::string> without_caps_lock(std::string_view place, std::string_view typed,
                                               bool shift) const override;

  // While a hotkey is held, the server sends the whole keyboard to us (the
  // grab becomes active on the press and ends on the release), so synthetic
  // keys would reach us instead of the window in front. Ends that grab now;
  // the keys still held are then watched until they are up.
  void release_keyboard_grab();

 private:
  // One key press of a hotkey, as the server matches it: the key and the
  // whole modifier state.
  using Grab = Keystroke;
  // A registered hotkey and its grabs; none while it waits.
  struct Registered {
    hotkeys::Hotkey hotkey;
    std::vector<Grab> grabs;
  };

  // Where a hotkey goes under this keyboard: its grabs; none when no key
  // types its character, or when the keys that type it in another group are
  // another hotkey's in the group that is on (`gave_way`).
  struct Place {
    std::vector<Grab> grabs;
    bool gave_way = false;
  };
  // The places of these hotkeys, in their order.
  static std::vector<Place> place(const std::optional<Keymap>& keymap,
                                  const std::vector<hotkeys::Hotkey>& hotkeys);
  // Takes the grabs of a hotkey, or none of them and says why: another
  // hotkey of `taken` is on one of them, or another program holds one.
  std::expected<void, std::string> take(const std::vector<Grab>& grabs,
                                        const std::vector<const Registered*>& taken);
  void ungrab(const std::vector<Grab>& grabs);
  // The keys the hotkey held when the hotkeys were last let go of; none when
  // it was not among them.
  std::vector<Grab> keys_let_go_of(const hotkeys::Hotkey& hotkey) const;
  void on_event(const XEvent& event);
  // A new keyboard or key map (setxkbmap): followed once it has settled.
  bool is_keyboard_change(const XEvent& event) const;
  // Another group locked on (the user's switch of layout).
  bool is_group_switch(const XEvent& event) const;
  void keyboard_changed();
  void follow_keyboard();
  // A key that is down when its grab is taken was pressed before the grab
  // was there (into a hotkey capture, while the hotkeys were off): the
  // server's next repeat of it would activate the grab, a press the user
  // never made anew. It counts as held until it is let go.
  void hold_keys_down(const std::vector<Registered>& hotkeys);
  void watch_held_keys();
  bool poll_held_keys();

  Connection& connection_;
  int listener_;
  // The XKB extension's first event number, or -1 without it.
  int xkb_event_base_ = -1;
  std::vector<Registered> registered_;
  // The hotkeys as `unregister_all` last let go of them: one registered
  // again that no key of the keyboard types goes back on its keys.
  std::vector<Registered> let_go_;
  hotkeys::Handler handler_;
  // Hotkey keys pressed and not yet released: a press of one of them is the
  // key's autorepeat.
  std::map<KeyCode, hotkeys::Hotkey> held_;
  unsigned int watch_source_ = 0;
  unsigned int settle_source_ = 0;
};

}  // namespace x11
