// windows::Window on a GtkWindow of the shell. An overlay never takes the
// keyboard focus when it appears (the synthetic paste must land in the window
// in front); the geometry last asked for is what reads give until the window
// system has applied it, since X11 applies moves and resizes later.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>

#include "platform/desktop_window.h"

namespace x11 {

enum class WindowKind {
  ordinary,  // a normal application window
  overlay,   // kept above the others, out of the task bar, never focused when shown
};

class GtkDesktopWindow final : public windows::Window {
 public:
  // Takes a reference to `window`. An overlay gets its focus policy here, so
  // make it before the window is first shown.
  GtkDesktopWindow(GtkWindow* window, WindowKind kind);
  ~GtkDesktopWindow() override;
  GtkDesktopWindow(const GtkDesktopWindow&) = delete;
  GtkDesktopWindow& operator=(const GtkDesktopWindow&) = delete;

  GtkWindow* gtk_window() const { return window_; }

  void show() override;
  void hide() override;
  void present() override;
  void center() override;
  void set_size(double width, double height) override;
  void set_position(double x, double y) override;
  std::optional<double> scale_factor() const override;
  std::optional<windows::PhysicalPosition> outer_position() const override;
  std::optional<windows::PhysicalSize> outer_size() const override;
  std::optional<std::vector<windows::Monitor>> monitors() const override;
  std::optional<windows::Monitor> primary_monitor() const override;
  std::optional<windows::Point> pointer_position() const override;
  void on_close_requested(std::function<bool()> handler) override;

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);

  GtkWindow* window_;
  WindowKind kind_;
  gulong delete_handler_ = 0;
  gulong configure_handler_ = 0;
  std::function<bool()> close_handler_;
  // Asked for and not yet seen applied (logical points).
  std::optional<windows::Point> pending_position_;
  std::optional<std::pair<int, int>> pending_size_;
};

// Brings the window to the front with the keyboard focus, stamped with the X
// server's current time so that the window manager takes it as the user's
// own request.
void present_with_server_time(GtkWindow* window);

}  // namespace x11
