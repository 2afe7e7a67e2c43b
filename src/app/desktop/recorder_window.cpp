#include "app/desktop/recorder_window.h"

namespace desktop {
namespace {

bool holds(const windows::Monitor& monitor, const windows::Point& point) {
  double s = monitor.scale;
  double left = monitor.x / s;
  double top = monitor.y / s;
  return left <= point.x && point.x < left + monitor.width / s && top <= point.y &&
         point.y < top + monitor.height / s;
}

}  // namespace

std::optional<windows::Monitor> monitor_for_recorder(const std::vector<windows::Monitor>& monitors,
                                                     const std::optional<windows::Monitor>& primary,
                                                     const std::optional<windows::Point>& pointer) {
  if (pointer) {
    for (const windows::Monitor& monitor : monitors) {
      if (holds(monitor, *pointer)) return monitor;
    }
  }
  if (primary) return primary;
  if (!monitors.empty()) return monitors.front();
  return std::nullopt;
}

windows::Point recorder_position(const windows::Monitor& monitor) {
  double s = monitor.scale;
  return {monitor.x / s + (monitor.width / s - kRecorderWidth) / 2,
          monitor.y / s + monitor.height / s - kRecorderHeight - kRecorderBottomMargin};
}

void show_recorder(Shell& shell) {
  windows::Window* recorder = shell.window(kRecorderWindow);
  if (!recorder) return;
  std::optional<windows::Point> pointer = recorder->pointer_position();
  std::vector<windows::Monitor> monitors = recorder->monitors().value_or(std::vector<windows::Monitor>{});
  if (auto monitor = monitor_for_recorder(monitors, recorder->primary_monitor(), pointer)) {
    recorder->set_size(kRecorderWidth, kRecorderHeight);
    windows::Point position = recorder_position(*monitor);
    recorder->set_position(position.x, position.y);
  }
  recorder->show();
}

void hide_recorder(Shell& shell) {
  if (windows::Window* recorder = shell.window(kRecorderWindow)) recorder->hide();
}

void resize_recorder(Shell& shell, double height) {
  windows::Window* recorder = shell.window(kRecorderWindow);
  if (!recorder) return;
  double s = recorder->scale_factor().value_or(1.0);
  auto position = recorder->outer_position();
  auto size = recorder->outer_size();
  if (!position || !size) return;
  recorder->set_size(kRecorderWidth, height);
  recorder->set_position(position->x / s, position->y / s + size->height / s - height);
}

}  // namespace desktop
