// One Xlib connection of the program's own, separate from the toolkit's: the
// key grabs, the synthetic keys and the window properties go through it. Its
// events are read on the GLib main loop of the thread that opened it, which
// is the only thread that may use it.
#pragma once

#include <X11/Xlib.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

typedef struct _GSource GSource;

namespace x11 {

class Connection {
 public:
  // Opens the display that DISPLAY names; none when there is no X server.
  static std::unique_ptr<Connection> open();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Display* display() const { return display_; }
  ::Window root() const { return DefaultRootWindow(display_); }

  // Every event of the connection, on the main loop, in the order the server
  // sent them. Returns an id for remove_listener.
  using Listener = std::function<void(const XEvent& event)>;
  int add_listener(Listener listener);
  void remove_listener(int id);

  // Hands the events already received to the listeners now.
  void dispatch_pending();

 private:
  explicit Connection(Display* display);

  Display* display_;
  GSource* source_ = nullptr;
  std::map<int, Listener> listeners_;
  int next_listener_ = 1;
};

// Catches the X errors of this connection's requests while it lives (without
// it, Xlib's default handler would end the process). Errors of other
// connections go to the handler that was installed before.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Waits until the server has handled every request sent so far; the first
  // error among them since the trap was set (or since the last call), if any.
  std::optional<XErrorEvent> sync();

 private:
  static int on_error(Display* display, XErrorEvent* error);

  Display* display_;
  ErrorTrap* outer_;
  int (*previous_handler_)(Display*, XErrorEvent*);
  std::optional<XErrorEvent> first_error_;
};

// "BadAccess (attempt to access private resource denied)" and the like.
std::string error_text(Display* display, const XErrorEvent& error);

}  // namespace x11
