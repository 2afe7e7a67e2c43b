// The keys the X server holds down at one moment (XQueryKeymap): the core
// keyboard's, whichever device pressed them.
#pragma once

#include <X11/Xlib.h>

#include <array>

namespace x11 {

class KeysDown {
 public:
  explicit KeysDown(Display* display) { XQueryKeymap(display, keys_.data()); }
  bool has(int keycode) const { return keys_[keycode / 8] & (1 << (keycode % 8)); }

 private:
  std::array<char, 32> keys_ = {};
};

}  // namespace x11
