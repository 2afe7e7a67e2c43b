// A top-level window of the desktop shell as the desktop integration drives
// it: shown, hidden, placed and sized, with the monitors and the pointer of
// its display. Requests are fire-and-forget (a refused one changes nothing and
// reports nothing); reads that can fail give none.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace windows {

// A monitor in physical pixels, with the factor from logical points to pixels.
struct Monitor {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  double scale = 1.0;

  bool operator==(const Monitor&) const = default;
};

// A place in logical points, in the global space of the display (origin at
// the top-left of the main monitor, y growing downwards).
struct Point {
  double x = 0;
  double y = 0;

  bool operator==(const Point&) const = default;
};

struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
};

struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

class Window {
 public:
  virtual ~Window() = default;

  // Shows the window the way its kind asks: an overlay never takes the
  // keyboard focus, neither when it appears nor when shown again.
  virtual void show() = 0;
  virtual void hide() = 0;
  // Brings the window to the front with the keyboard focus, as the user's own
  // request (the window manager's focus-stealing guard lets it through).
  virtual void present() = 0;
  virtual void center() = 0;

  // Logical points; the size is the outer size.
  virtual void set_size(double width, double height) = 0;
  virtual void set_position(double x, double y) = 0;

  virtual std::optional<double> scale_factor() const = 0;
  // Where the window is, or where it was last asked to go while the window
  // system has not confirmed it yet.
  virtual std::optional<PhysicalPosition> outer_position() const = 0;
  virtual std::optional<PhysicalSize> outer_size() const = 0;

  // The monitors of the window's display in their order, and the primary one
  // when the display names one.
  virtual std::optional<std::vector<Monitor>> monitors() const = 0;
  virtual std::optional<Monitor> primary_monitor() const = 0;
  // The mouse pointer in the global space of logical points.
  virtual std::optional<Point> pointer_position() const = 0;

  // Called on every request to close the window (its close button, the
  // window manager's close command, the page's own). The window stays when
  // the handler returns true.
  virtual void on_close_requested(std::function<bool()> handler) = 0;
};

}  // namespace windows
