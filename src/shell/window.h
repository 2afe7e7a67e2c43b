// One window of the running application, found by its label. Sizes and
// positions are logical points (device pixels divided by the scale factor),
// positions in the global desktop space. Every call belongs on the main
// thread: from elsewhere, go through `App::run_on_main`. A failing request is
// skipped; the queries answer none when they cannot tell.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

namespace shell {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  Point origin;
  Size size;
  bool operator==(const Rect&) const = default;
};

class Window {
 public:
  virtual ~Window() = default;

  virtual std::string_view label() const = 0;

  // Maps the window. With `focus` it is raised and activated; without, it
  // appears in front (as its stacking allows) and the focus stays where it
  // is, under any window manager, clicks into it included: it takes the
  // focus only when it borrows it.
  virtual void show(bool focus) = 0;
  // Hides the window; one that borrowed the focus returns it first.
  virtual void hide() = 0;
  // For a window shown without the focus whose page needs the keys for a
  // while (its search field is open): takes the keyboard focus from the
  // window that has it, and takes it like any window until return_focus.
  virtual void borrow_focus() = 0;
  // Ends a borrow_focus: the window takes no focus again, and when it still
  // has the focus, the focus goes back to the window it came from, before
  // this returns (keys sent afterwards reach that window). Nothing when no
  // focus is borrowed.
  virtual void return_focus() = 0;
  virtual bool is_visible() const = 0;
  // Whether the window has the keyboard focus (the keys typed go to its page).
  virtual bool has_focus() const = 0;
  // Called on the main thread each time the user leaves the window's page:
  // the window loses the keyboard focus (to another program's window, or to
  // a keyboard grab such as a menu's), is no longer shown (hidden, whoever
  // hid it; minimised; unmapped for another desktop), or a new document
  // replaces the page (a reload, a new page process after a crash). What the
  // page started and would have ended on such a leave can then be ended for
  // it. One leave may call it more than once. A later call replaces the
  // handler.
  virtual void on_page_left(std::function<void()> handler) = 0;

  // The outer frame (the window is undecorated, so it is also the page's area).
  virtual std::optional<Point> position() const = 0;
  virtual std::optional<Size> size() const = 0;
  virtual void move(Point top_left) = 0;
  // Works for windows the user cannot resize, too.
  virtual void resize(Size size) = 0;
  virtual void center() = 0;
  virtual double scale_factor() const = 0;

  virtual void minimize() = 0;
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  virtual bool is_maximized() const = 0;
  // Starts a move by the pointer, from the button press being handled now.
  virtual void start_dragging() = 0;

  // What a close request (the window manager's close, Alt+F4) does: the
  // handler answers true to keep the window. Without a handler, or when it
  // answers false, the window is hidden; windows are never destroyed, so a
  // label always finds its window.
  virtual void on_close_requested(std::function<bool()> keep_open) = 0;
  // A close asked for by the page (its close button, window.close()): the
  // same road as the window manager's close.
  virtual void request_close() = 0;
};

// A monitor's area in logical points, with its scale factor.
struct Monitor {
  Rect area;
  double scale_factor = 1;
  bool primary = false;
};

}  // namespace shell
