// The global hotkey service on X11: each hotkey is a passive key grab on the
// root window (also with Caps Lock and Num Lock on), its presses and releases
// come to the handler on the main loop, and a held key's autorepeat counts as
// one press. A character is the keys that type it together with the
// modifiers of their level ("@" is AltGr+Q under a German layout; "<" is both
// Shift+comma and the extra key beside Shift under a US one), as the
// keyboard's layout stands. When the layout changes (setxkbmap, the session
// applying the user's layout after a start at login), the grabs are worked
// out again; a hotkey whose character no key types stays on its keys, or,
// when it never had any, waits for a layout that types it.
#pragma once

#include <X11/Xlib.h>

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/hotkey_service.h"
#include "platform/linux/x11/connection.h"

namespace x11 {

class HotkeyGrabs final : public hotkeys::HotkeyService {
 public:
  explicit HotkeyGrabs(Connection& connection);
  ~HotkeyGrabs() override;

  errors::Result<hotkeys::Hotkey> parse(std::string_view text) const override;
  errors::Result<void> unregister_all() override;
  errors::Result<void> register_hotkeys(std::span<const hotkeys::Hotkey> hotkeys,
                                        hotkeys::Handler handler) override;

  // While a hotkey is held, the server sends the whole keyboard to us (the
  // grab becomes active on the press and ends on the release), so synthetic
  // keys would reach us instead of the window in front. Ends that grab now;
  // the keys still held are then watched until they are up.
  void release_keyboard_grab();

 private:
  // One key combination of a hotkey, as the server matches it.
  struct Grab {
    KeyCode keycode;
    // X modifier mask: the hotkey's own and those of the key's level.
    unsigned int modifiers;
    // The modifier that Num Lock sets: the grab is also taken with it.
    unsigned int num_lock;

    bool operator==(const Grab&) const = default;
  };
  // A registered hotkey and its grabs; none while no key types its character.
  struct Registered {
    hotkeys::Hotkey hotkey;
    std::vector<Grab> grabs;
  };

  // The grabs of a hotkey under the keyboard as it stands; none when no key
  // types its character.
  std::vector<Grab> place(const hotkeys::Hotkey& hotkey) const;
  // Fails when another hotkey of `taken` is on one of these combinations.
  std::expected<void, std::string> not_taken(const hotkeys::Hotkey& hotkey,
                                             const std::vector<Grab>& grabs,
                                             const std::vector<Registered>& taken) const;
  // Takes the grabs of a hotkey, or none of them and says why.
  std::expected<void, std::string> grab(const hotkeys::Hotkey& hotkey,
                                        const std::vector<Grab>& grabs);
  void ungrab(const std::vector<Grab>& grabs);
  void on_event(const XEvent& event);
  bool is_keyboard_change(const XEvent& event) const;
  void keyboard_changed();
  void follow_keyboard();
  void watch_held_keys();
  bool poll_held_keys();

  Connection& connection_;
  int listener_;
  // The XKB extension's first event number, or -1 without it.
  int xkb_event_base_ = -1;
  std::vector<Registered> registered_;
  hotkeys::Handler handler_;
  // Hotkey keys pressed and not yet released: a press of one of them is the
  // key's autorepeat.
  std::map<KeyCode, hotkeys::Hotkey> held_;
  unsigned int watch_source_ = 0;
  unsigned int settle_source_ = 0;
};

}  // namespace x11
