// The desktop integration on an X11 session, as the program runs it: an X
// connection of its own with the hotkey grabs, the tray through AppIndicator,
// the session's services (the paste, the application in front, the sound
// settings) and desktop::Desktop over them. Made on the main thread once the
// shell has opened the display, and kept until the process ends.
#pragma once

#include <memory>

#include "app/desktop/desktop.h"
#include "platform/linux/x11/connection.h"
#include "platform/linux/x11/gtk/appindicator_tray.h"
#include "platform/linux/x11/keyboard/hotkey_grabs.h"
#include "platform/linux/x11/services/x11_desktop_services.h"
#include "shell/app.h"

namespace app {

class X11Session {
 public:
  // None when the X server cannot be reached.
  static std::unique_ptr<X11Session> open(shell::App& app);

  desktop::Desktop& desktop() { return desktop_; }

 private:
  X11Session(shell::App& app, std::unique_ptr<x11::Connection> connection);

  std::unique_ptr<x11::Connection> connection_;
  x11::HotkeyGrabs grabs_;
  x11::AppIndicatorTrays trays_;
  x11::X11DesktopServices services_;
  desktop::Desktop desktop_;
};

}  // namespace app
