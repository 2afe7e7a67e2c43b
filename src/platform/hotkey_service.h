// The global hotkey service: turns hotkey texts ("CmdOrCtrl+Shift+Space") into
// key combinations, and delivers presses and releases of the registered ones
// to one handler on the main loop, whichever application has the focus.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/errors.h"

namespace hotkeys {

// Modifier keys of a combination, as bits.
enum Modifier : uint32_t {
  kShift = 1u << 0,
  kControl = 1u << 1,
  kAlt = 1u << 2,
  kSuper = 1u << 3,
};

// A parsed key combination: the modifiers, the key (the service's own key
// code) and an identifier derived from both. Equal when all three agree.
struct Hotkey {
  uint32_t modifiers = 0;
  uint32_t key = 0;
  uint32_t id = 0;

  bool operator==(const Hotkey&) const = default;
};

enum class KeyState { pressed, released };

// What becomes of a hotkey that cannot have its keys now: another program
// holds them, another hotkey of the program is on them, or no key of the
// keyboard types its character (a layout the session has not set yet). The
// registration fails, or the hotkey waits, logged, and takes its keys at a
// later change of the keyboard that gives it free ones. A hotkey the user has
// just chosen fails, so that it is never kept as if it worked; one as stored
// waits.
enum class WhenUnplaced { fail, wait };

struct Registration {
  Hotkey hotkey;
  WhenUnplaced when_unplaced = WhenUnplaced::fail;
};

// Called on the main loop for every press and release of a registered hotkey.
using Handler = std::function<void(const Hotkey& hotkey, KeyState state)>;

class HotkeyService {
 public:
  virtual ~HotkeyService() = default;

  // Fails with the service's description when the text names no combination
  // it can register.
  virtual errors::Result<Hotkey> parse(std::string_view text) const = 0;

  // Releases every hotkey this program holds; afterwards no handler is called.
  virtual errors::Result<void> unregister_all() = 0;

  // Registers the hotkeys, all with one handler, in addition to those held
  // (callers unregister first); an earlier one wins the keys of a later one.
  // Fails with the service's text when one that cannot have its keys is to
  // fail; the ones of this call registered before it are then released.
  virtual errors::Result<void> register_hotkeys(std::span<const Registration> hotkeys,
                                                Handler handler) = 0;
};

}  // namespace hotkeys
