// The application in front, from the window manager's EWMH properties: the
// active window's class names the application, its title the document.
#pragma once

#include <string>

#include "platform/linux/x11/connection.h"

namespace x11 {

// "<application> - <title>", the application alone when the window has no
// title or is titled like it, "Unknown" when the window manager names no
// active window or the window names no application. Trimmed at both ends.
std::string frontmost_application(Connection& connection);

// The window that takes the keys now: the one with the keyboard focus; when
// the focus follows the pointer (no window manager sets one), the window
// under the pointer; otherwise the window manager's active window; None when
// none of them names one.
::Window window_in_front(Connection& connection);

}  // namespace x11
