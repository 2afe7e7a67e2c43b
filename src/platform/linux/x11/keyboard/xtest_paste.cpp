#include "platform/linux/x11/keyboard/xtest_paste.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/desktop_services.h"
#include "platform/linux/x11/keyboard/keys_down.h"

namespace x11 {
namespace {

// The evdev keycodes (X keycode = Linux key code + 8) of the left Ctrl key
// and of the V key of a US keyboard.
constexpr KeyCode kEvdevControlL = 37;
constexpr KeyCode kEvdevV = 55;

KeyCode keycode_for(Display* display, KeySym keysym, KeyCode fallback) {
  if (KeyCode keycode = XKeysymToKeycode(display, keysym)) return keycode;
  int min_keycode = 0;
  int max_keycode = 0;
  XDisplayKeycodes(display, &min_keycode, &max_keycode);
  return fallback >= min_keycode && fallback <= max_keycode ? fallback : 0;
}

// Lets go of every key the server holds down: a held Shift would turn the
// paste into Ctrl+Shift+V, and a held letter would repeat into the target.
bool release_held_keys(Display* display, const KeysDown& held) {
  bool all_sent = true;
  for (int keycode = 8; keycode < 256; ++keycode) {
    if (held.has(keycode)) all_sent &= XTestFakeKeyEvent(display, keycode, False, CurrentTime) != 0;
  }
  return all_sent;
}

}  // namespace

bool has_xtest(Connection& connection) {
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  return XTestQueryExtension(connection.display(), &event_base, &error_base, &major, &minor);
}

errors::Result<void> paste_with_xtest(Connection& connection, HotkeyGrabs* grabs) {
  Display* display = connection.display();
  KeyCode control = keycode_for(display, XK_Control_L, kEvdevControlL);
  KeyCode v = keycode_for(display, XK_v, kEvdevV);
  if (!has_xtest(connection) || control == 0 || v == 0) {
    return errors::fail(std::string(desktop_services::kKeyDownFailed));
  }
  if (grabs) grabs->release_keyboard_grab();

  ErrorTrap trap(display);
  const KeysDown held(display);
  bool released = release_held_keys(display, held);
  // The server keeps each keyboard's keys apart: synthetic releases let go
  // of what synthetic presses hold (another tool's, a test's), not of what a
  // real keyboard holds. A Ctrl still down is not pressed, nor released
  // under the user's finger.
  const KeysDown still_held(display);
  std::vector<KeyCode> pressed;
  for (KeyCode key : {control, v}) {
    if (key == control && still_held.has(control)) continue;
    if (!XTestFakeKeyEvent(display, key, True, CurrentTime)) break;
    pressed.push_back(key);
  }
  bool down_failed = pressed.empty() || pressed.back() != v || trap.sync().has_value();
  if (!down_failed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Released in reverse order whatever happened above. What was let go of
  // stays up: its holder may let go of it meanwhile too, and the server drops
  // a release of a key already up, so a key pressed again here could stay
  // down with nobody holding it, and every later key arrive with it.
  for (auto key = pressed.rbegin(); key != pressed.rend(); ++key) {
    released &= XTestFakeKeyEvent(display, *key, False, CurrentTime) != 0;
  }
  released &= !trap.sync().has_value();
  if (down_failed) return errors::fail(std::string(desktop_services::kKeyDownFailed));
  if (!released) return errors::fail(std::string(desktop_services::kKeyUpFailed));
  return {};
}

}  // namespace x11
