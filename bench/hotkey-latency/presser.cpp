// The keyboard of the hotkey-latency benchmark: Ctrl+Shift+Space pressed
// through XTEST, timed on the wall clock (CLOCK_REALTIME, which the pages'
// Date also reads).
//
//   hotkey-presser press      for each line on standard input, presses the
//                             hotkey and prints when its Space went to the
//                             server (ms since the epoch, to the microsecond)
//   hotkey-presser floor N    the floor: a bare X client of its own grabs the
//                             hotkey on the root window like the program does
//                             and receives N presses; prints each latency in ms
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <thread>

namespace {

double wall_ms() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

struct Keys {
  explicit Keys(Display* display)
      : display(display),
        control(XKeysymToKeycode(display, XK_Control_L)),
        shift(XKeysymToKeycode(display, XK_Shift_L)),
        space(XKeysymToKeycode(display, XK_space)) {}

  // The modifiers go down first; returns when the Space press was sent.
  double press() {
    XTestFakeKeyEvent(display, control, True, CurrentTime);
    XTestFakeKeyEvent(display, shift, True, CurrentTime);
    XSync(display, False);
    double sent = wall_ms();
    XTestFakeKeyEvent(display, space, True, CurrentTime);
    XFlush(display);
    return sent;
  }

  void release() {
    for (KeyCode key : {space, shift, control}) XTestFakeKeyEvent(display, key, False, CurrentTime);
    XSync(display, False);
  }

  Display* display;
  KeyCode control, shift, space;
};

int press_on_request(Display* display) {
  Keys keys(display);
  for (std::string line; std::getline(std::cin, line);) {
    double sent = keys.press();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    keys.release();
    std::printf("%.3f\n", sent);
    std::fflush(stdout);
  }
  return 0;
}

int measure_floor(Display* presser, int presses) {
  Display* receiver = XOpenDisplay(nullptr);
  if (!receiver) return 1;
  Keys keys(presser);
  Window root = DefaultRootWindow(receiver);
  XGrabKey(receiver, keys.space, ControlMask | ShiftMask, root, False, GrabModeAsync, GrabModeAsync);
  XSync(receiver, False);
  std::mt19937 random(7);
  for (int i = 0; i < presses; ++i) {
    double sent = keys.press();
    XEvent event;
    do {
      XNextEvent(receiver, &event);
    } while (event.type != KeyPress || event.xkey.keycode != keys.space);
    double received = wall_ms();
    keys.release();
    std::printf("%.3f\n", received - sent);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(60 + random() % 60));
  }
  XUngrabKey(receiver, keys.space, ControlMask | ShiftMask, root);
  XCloseDisplay(receiver);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fputs("hotkey-presser: no X display\n", stderr);
    return 1;
  }
  int status = 2;
  if (mode == "press") status = press_on_request(display);
  if (mode == "floor" && argc == 3) status = measure_floor(display, std::atoi(argv[2]));
  if (status == 2) std::fputs("usage: hotkey-presser press | floor N\n", stderr);
  XCloseDisplay(display);
  return status;
}
