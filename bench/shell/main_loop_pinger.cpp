// Measures a GTK program's main loop from outside, with nothing added to the
// program: every INTERVAL ms it sends the program's X client leader window a
// _NET_WM_PING, which GDK answers from the main loop (it sends the message
// back to the root window, where we listen). How long an answer takes is how
// long the main loop kept an X event waiting.
//
//   main-loop-pinger PID SECONDS [INTERVAL_MS]
//
// Prints one line per ping: "<sent> <latency>" in milliseconds, <sent> on
// CLOCK_MONOTONIC (node's process.hrtime), <latency> -1 for no answer.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

double now_ms() {
  timespec time{};
  clock_gettime(CLOCK_MONOTONIC, &time);
  return time.tv_sec * 1e3 + time.tv_nsec / 1e6;
}

long window_pid(Display* display, Window window, Atom pid_atom) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) == Success &&
      data && count == 1 && format == 32) {
    pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data) XFree(data);
  return pid;
}

// The program's client leader: a child of the root window with its pid
// (GDK creates it at start-up, before any window is shown).
Window find_window(Display* display, long pid, Atom pid_atom) {
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (XQueryTree(display, root, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count && !found; ++i) {
      if (window_pid(display, children[i], pid_atom) == pid) found = children[i];
    }
    XFree(children);
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: main-loop-pinger PID SECONDS [INTERVAL_MS]\n");
    return 2;
  }
  long pid = std::atol(argv[1]);
  double seconds = std::atof(argv[2]);
  double interval = argc > 3 ? std::atof(argv[3]) : 10;
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "main-loop-pinger: no X display\n");
    return 1;
  }
  Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  Atom ping = XInternAtom(display, "_NET_WM_PING", False);
  Window target = find_window(display, pid, pid_atom);
  if (!target) {
    std::fprintf(stderr, "main-loop-pinger: no window of pid %ld\n", pid);
    return 1;
  }
  Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);

  // Pings until SECONDS have passed, then waits half a second for late answers.
  std::vector<double> sent, latency;
  const double start = now_ms(), end = start + seconds * 1000, last_answer = end + 500;
  double next = start;
  for (double now = start; now < last_answer; now = now_ms()) {
    if (now >= next && now < end) {
      sent.push_back(now_ms());  // before sending: a late read can only make a latency longer
      latency.push_back(-1);
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = target;
      event.xclient.message_type = protocols;
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(ping);
      event.xclient.data.l[1] = static_cast<long>(sent.size() - 1);  // the ping's number, in the timestamp slot
      event.xclient.data.l[2] = static_cast<long>(target);
      XSendEvent(display, target, False, NoEventMask, &event);
      XFlush(display);
      next += interval;
    }
    if (XPending(display) == 0) {
      pollfd fd{ConnectionNumber(display), POLLIN, 0};
      double until = next < end ? next : last_answer;
      poll(&fd, 1, std::max(0, static_cast<int>(until - now_ms())));
    }
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != ClientMessage || event.xclient.message_type != protocols ||
          static_cast<Atom>(event.xclient.data.l[0]) != ping) {
        continue;
      }
      auto number = static_cast<std::size_t>(event.xclient.data.l[1]);
      if (number < sent.size() && latency[number] < 0) latency[number] = now_ms() - sent[number];
    }
  }
  for (std::size_t i = 0; i < sent.size(); ++i) std::printf("%.3f %.3f\n", sent[i], latency[i]);
  XCloseDisplay(display);
  return 0;
}
