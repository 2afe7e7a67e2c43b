// The desktop services of an X11 session: XTEST paste, the EWMH active
// window, and the desktop's sound settings program.
#pragma once

#include <memory>

#include "platform/desktop_services.h"
#include "platform/linux/x11/connection.h"
#include "platform/linux/x11/keyboard/hotkey_grabs.h"

namespace x11 {

class X11DesktopServices final : public desktop_services::DesktopServices {
 public:
  // Without a connection (no X server) the paste fails, the application in
  // front is "Unknown" and no keys can be posted. `grabs` (may be null) is
  // the hotkey service whose grab a paste must end first.
  X11DesktopServices(Connection* connection, HotkeyGrabs* grabs);

  errors::Result<void> paste() override;
  std::string frontmost_application() override;
  bool can_post_keys() override;
  void open_sound_settings() override;

 private:
  Connection* connection_;
  HotkeyGrabs* grabs_;
};

// The first installed sound settings program, as its argument list opening
// the input devices; empty when none is installed.
std::vector<std::string> sound_settings_command();

}  // namespace x11
