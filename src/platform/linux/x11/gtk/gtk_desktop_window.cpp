/*
 * Drives one GtkWindow for the rest of the program, translating between GTK's logical pixels and
 * the physical pixels that callers read. Moves and resizes go to GTK at once and are also
 * remembered as pending. Position and size reads, and centering, use the pending values until a
 * configure event reports the same numbers, after which GTK's own answers are used again. Close
 * requests pass through a handler that can keep the window open.
 */
#include "platform/linux/x11/gtk/gtk_desktop_window.h"

#include <gdk/gdkx.h>

#include <cmath>

namespace x11 {
namespace {

// GDK gives monitor geometry in logical pixels, so origin and size are both multiplied by the
// monitor's scale: at scale 2, a 1280x720 area at x 640 becomes 2560x1440 at x 1280.
windows::Monitor physical(GdkMonitor* monitor) {
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  int scale = gdk_monitor_get_scale_factor(monitor);
  return {area.x * scale, area.y * scale, static_cast<uint32_t>(area.width * scale),
          static_cast<uint32_t>(area.height * scale), static_cast<double>(scale)};
}

// Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3.
int rounded(double value) { return static_cast<int>(std::lround(value)); }

}  // namespace

GtkDesktopWindow::GtkDesktopWindow(GtkWindow* window, WindowKind kind)
    : window_(GTK_WINDOW(g_object_ref(window))), kind_(kind) {
  if (kind_ == WindowKind::overlay) {
    // Mapped without the focus, kept above and out of the task bar and pager;
    // a utility window is not focused by the window manager's policy either.
    // It still accepts the focus when the user clicks into it.
    gtk_window_set_focus_on_map(window_, FALSE);
    gtk_window_set_type_hint(window_, GDK_WINDOW_TYPE_HINT_UTILITY);
    gtk_window_set_keep_above(window_, TRUE);
    gtk_window_set_skip_taskbar_hint(window_, TRUE);
    gtk_window_set_skip_pager_hint(window_, TRUE);
  }
  // Both handlers receive the bare `this`, so the destructor must disconnect them before the
  // object goes away; the GtkWindow may live on through references held elsewhere.
  delete_handler_ = g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  configure_handler_ =
      g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
}

GtkDesktopWindow::~GtkDesktopWindow() {
  g_signal_handler_disconnect(window_, delete_handler_);
  g_signal_handler_disconnect(window_, configure_handler_);
  g_object_unref(window_);
}

void GtkDesktopWindow::show() {
  // Showing a visible window again does nothing, so the overlay shown every
  // half second never raises or focuses itself.
  gtk_widget_show(GTK_WIDGET(window_));
}

void GtkDesktopWindow::hide() { gtk_widget_hide(GTK_WIDGET(window_)); }

void GtkDesktopWindow::present() {
  // Showing comes first because it realizes the window, and the server's time can only be read
  // through a realized GdkWindow.
  gtk_widget_show(GTK_WIDGET(window_));
  present_with_server_time(window_);
}

void GtkDesktopWindow::center() {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  // A window not yet realized has no GdkWindow and so no monitor of its own; the primary monitor
  // stands in, then the first one. With no monitor at all the window stays where it is.
  GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window)
                                   : gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  int width = 0;
  int height = 0;
  // After a set_size that is not yet applied, GTK would still report the old size and the window
  // would land off center.
  if (pending_size_) {
    std::tie(width, height) = *pending_size_;
  } else {
    gtk_window_get_size(window_, &width, &height);
  }
  // A 400x300 window on a 1920x1080 monitor at the origin goes to 760, 390. The monitor's origin
  // is added because its area need not start at zero.
  set_position(area.x + (area.width - width) / 2.0, area.y + (area.height - height) / 2.0);
}

void GtkDesktopWindow::set_size(double width, double height) {
  int w = rounded(width);
  int h = rounded(height);
  // The check follows the rounding, so 0.4 counts as 0 and is refused, and an earlier pending size
  // stays in force.
  if (w <= 0 || h <= 0) return;  // refused, like any request the window cannot take
  pending_size_ = {w, h};
  // A window the user cannot resize takes its size from its size request.
  if (!gtk_window_get_resizable(window_)) gtk_widget_set_size_request(GTK_WIDGET(window_), w, h);
  gtk_window_resize(window_, w, h);
}

void GtkDesktopWindow::set_position(double x, double y) {
  // Stored already rounded, the same whole numbers that GTK is given, so that on_configure can
  // compare them exactly.
  pending_position_ = windows::Point{std::round(x), std::round(y)};
  gtk_window_move(window_, rounded(x), rounded(y));
}

std::optional<double> GtkDesktopWindow::scale_factor() const {
  return gtk_widget_get_scale_factor(GTK_WIDGET(window_));
}

std::optional<windows::PhysicalPosition> GtkDesktopWindow::outer_position() const {
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  // The pending point is logical, so it is scaled like GTK's own answer: 100 at scale 2 reads as
  // 200.
  if (pending_position_) {
    return windows::PhysicalPosition{rounded(pending_position_->x * scale),
                                     rounded(pending_position_->y * scale)};
  }
  int x = 0;
  int y = 0;
  gtk_window_get_position(window_, &x, &y);
  return windows::PhysicalPosition{x * scale, y * scale};
}

std::optional<windows::PhysicalSize> GtkDesktopWindow::outer_size() const {
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  int width = 0;
  int height = 0;
  if (pending_size_) {
    std::tie(width, height) = *pending_size_;
  } else {
    gtk_window_get_size(window_, &width, &height);
  }
  return windows::PhysicalSize{static_cast<uint32_t>(width * scale),
                               static_cast<uint32_t>(height * scale)};
}

std::optional<std::vector<windows::Monitor>> GtkDesktopWindow::monitors() const {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  std::vector<windows::Monitor> list;
  for (int index = 0; index < gdk_display_get_n_monitors(display); ++index) {
    // Each monitor is converted with its own scale factor, which may differ from the window's.
    list.push_back(physical(gdk_display_get_monitor(display, index)));
  }
  return list;
}

std::optional<windows::Monitor> GtkDesktopWindow::primary_monitor() const {
  GdkMonitor* monitor = gdk_display_get_primary_monitor(gtk_widget_get_display(GTK_WIDGET(window_)));
  // A display may have no monitor marked as primary; the caller then gets none rather than a
  // guess.
  if (!monitor) return std::nullopt;
  return physical(monitor);
}

std::optional<windows::Point> GtkDesktopWindow::pointer_position() const {
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_)));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::nullopt;
  double x = 0;
  double y = 0;
  // The position is in logical pixels relative to the root window, unlike the physical values that
  // monitors() returns.
  gdk_device_get_position_double(pointer, nullptr, &x, &y);
  return windows::Point{x, y};
}

void GtkDesktopWindow::on_close_requested(std::function<bool()> handler) {
  close_handler_ = std::move(handler);
}

gboolean GtkDesktopWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<GtkDesktopWindow*>(self);
  // TRUE stops GTK's default handling, which destroys the window. Without a handler, or when it
  // returns false, the window is destroyed.
  return window->close_handler_ && window->close_handler_() ? TRUE : FALSE;
}

gboolean GtkDesktopWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  auto* window = static_cast<GtkDesktopWindow*>(self);
  // Once the window system reports the geometry asked for, its own reads are
  // current again.
  if (window->pending_position_ && rounded(window->pending_position_->x) == event->x &&
      rounded(window->pending_position_->y) == event->y) {
    window->pending_position_.reset();
  }
  if (window->pending_size_ && window->pending_size_->first == event->width &&
      window->pending_size_->second == event->height) {
    window->pending_size_.reset();
  }
  // FALSE lets GTK's own configure handling run as well.
  return FALSE;
}

void present_with_server_time(GtkWindow* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  // The server's time can only be asked for on a realized X11 window; otherwise GTK picks the
  // timestamp itself.
  if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) {
    gtk_window_present_with_time(window, gdk_x11_get_server_time(gdk_window));
  } else {
    gtk_window_present(window);
  }
}

}  // namespace x11
