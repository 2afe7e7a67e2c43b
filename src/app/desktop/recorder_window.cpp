/*
 * Places the overlay and passes show, hide, resize and focus requests to its window. Showing picks
 * a monitor, resets the size and computes the corner from it, while resizing starts from the
 * window's own position and size. Each operation looks the window up again and keeps no state
 * here.
 */
#include "app/desktop/recorder_window.h"

#include <algorithm>

#include "app_config/configuration.h"

namespace desktop {
namespace {

// Half-open, so neighbours never share a point: with areas starting at x 0 and 1920, each 1920
// wide, x 1920 belongs to the second.
bool holds(const shell::Rect& area, const shell::Point& point) {
  return area.origin.x <= point.x && point.x < area.origin.x + area.size.width &&
         area.origin.y <= point.y && point.y < area.origin.y + area.size.height;
}

}  // namespace

std::optional<shell::Monitor> monitor_for_recorder(const std::vector<shell::Monitor>& monitors,
                                                   const std::optional<shell::Point>& pointer) {
  if (pointer) {
    for (const shell::Monitor& monitor : monitors) {
      if (holds(monitor.area, *pointer)) return monitor;
    }
  }
  // Reached without a pointer position, or when it lies in no monitor's area.
  auto primary = std::ranges::find_if(monitors, &shell::Monitor::primary);
  if (primary != monitors.end()) return *primary;
  if (!monitors.empty()) return monitors.front();
  return std::nullopt;
}

// A 1920 x 1080 monitor at (1920, 0) gives x 1920 + 810 = 2730 and y 1080 - 80 - 80 = 920.
shell::Point recorder_position(const shell::Monitor& monitor) {
  const shell::Rect& area = monitor.area;
  return {area.origin.x + (area.size.width - kRecorderWidth) / 2,
          area.origin.y + area.size.height - kRecorderHeight - kRecorderBottomMargin};
}

void show_recorder(shell::App& app) {
  shell::Window* recorder = app.window(app_config::kRecorderWindow);
  if (!recorder) return;
  if (auto monitor = monitor_for_recorder(app.monitors(), app.pointer_position())) {
    // Undoes an earlier resize_recorder; recorder_position counts on this height.
    recorder->resize({kRecorderWidth, kRecorderHeight});
    recorder->move(recorder_position(*monitor));
  }
  recorder->show(/*focus=*/false);
}

void hide_recorder(shell::App& app) {
  if (shell::Window* recorder = app.window(app_config::kRecorderWindow)) recorder->hide();
}

void take_recorder_focus(shell::App& app) {
  if (shell::Window* recorder = app.window(app_config::kRecorderWindow)) recorder->borrow_focus();
}

void return_recorder_focus(shell::App& app) {
  if (shell::Window* recorder = app.window(app_config::kRecorderWindow)) recorder->return_focus();
}

void resize_recorder(shell::App& app, double height) {
  shell::Window* recorder = app.window(app_config::kRecorderWindow);
  if (!recorder) return;
  // Where the window was last asked to be, when the window system has not
  // applied it yet: X11 moves and resizes later.
  auto position = recorder->position();
  auto size = recorder->size();
  if (!position || !size) return;
  recorder->resize({kRecorderWidth, height});
  // Growing from 80 to 200 at y 920 moves the top to 800, so the bottom stays at 1000.
  recorder->move({position->x, position->y + size->height - height});
}

}  // namespace desktop
