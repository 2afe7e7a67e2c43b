// The desktop services of an X11 session: XTEST paste, the EWMH active
// window, and the desktop's sound settings program.
#pragma once

#include <chrono>
#include <memory>

#include "platform/desktop_services.h"
#include "platform/linux/x11/gtk/clipboard_text.h"
#include "platform/linux/x11/connection.h"
#include "platform/linux/x11/keyboard/hotkey_grabs.h"

namespace x11 {

// How long a paste waits for the window in front to ask for the text we own
// on the clipboard: an application that is busy at the keys (loaded, or a
// remote desktop's window) asks only when it runs again.
inline constexpr std::chrono::milliseconds kPasteTakenBound{3000};

class X11DesktopServices final : public desktop_services::DesktopServices {
 public:
  // Without a connection (no X server) the paste fails, the application in
  // front is "Unknown" and no keys can be posted. `grabs` (may be null) is
  // the hotkey service whose grab a paste must end first.
  X11DesktopServices(Connection* connection, HotkeyGrabs* grabs);

  // Answers at the first request for the clipboard's text after the keys
  // that comes from the program of the window in front (a request for the
  // list of targets alone, which a paste makes first, does not count, nor
  // does a clipboard manager's), when the clipboard changes hands, or after
  // kPasteTakenBound.
  void paste(Pasted done) override;
  std::string frontmost_application() override;
  bool can_post_keys() override;
  void open_sound_settings() override;
  // Main thread; a paste that still waits is over then.
  void keep_clipboard_beyond_exit(std::chrono::steady_clock::time_point deadline) override;

 private:
  // Whether a request for the clipboard comes from the X client that made
  // this window.
  WaitedForRequest asked_by_client_of(::Window window) const;

  Connection* connection_;
  HotkeyGrabs* grabs_;
};

// The first installed sound settings program, as its argument list opening
// the input devices; empty when none is installed.
std::vector<std::string> sound_settings_command();

}  // namespace x11
