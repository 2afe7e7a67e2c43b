// Ctrl+V posted through the XTEST extension, as if typed on the keyboard: the
// keys still held (the modifiers of the hotkey that asked for the paste) are
// let go first, and every key pressed here is released again on every road.
// No key is pressed again: a paste leaves no key down.
#pragma once

#include "core/errors.h"
#include "platform/linux/x11/connection.h"
#include "platform/linux/x11/keyboard/hotkey_grabs.h"

namespace x11 {

// Whether the server takes synthetic key events.
bool has_xtest(Connection& connection);

// Presses Ctrl and V, holds them 20 ms, and releases them. V is found by its
// keysym, or by its place on the keyboard (the evdev key of the Latin V)
// where the layout types no Latin letters. Our own hotkey grab is ended
// first, or the keys would come back to us.
errors::Result<void> paste_with_xtest(Connection& connection, HotkeyGrabs* grabs);

}  // namespace x11
