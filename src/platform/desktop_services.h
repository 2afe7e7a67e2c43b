// Services of the desktop session that the pages reach through commands: the
// synthetic paste, the application in front, whether synthetic keys can be
// posted, and the system's sound settings.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "core/errors.h"

namespace desktop_services {

inline constexpr std::string_view kKeyDownFailed = "Failed to create key-down event";
inline constexpr std::string_view kKeyUpFailed = "Failed to create key-up event";

// What the clipboard holds when a paste is answered.
enum class ClipboardAfterPaste { pasted_content, other_content };

class DesktopServices {
 public:
  virtual ~DesktopServices() = default;

  // Pastes the clipboard into the window in front as if the user pressed
  // Ctrl+V there: modifier keys the user still holds do not count, and no key
  // stays down afterwards, whatever happens. Returns at once; `done` is called
  // once, on the main loop, after the keys: once the window in front has
  // taken the clipboard's content, or after a bound of a few seconds when
  // nothing asks for it. Until then the clipboard must keep what was pasted:
  // a window busy at the keys asks only when it runs again. Fails with
  // kKeyDownFailed when nothing could be sent, kKeyUpFailed when the keys
  // could not all be released. The answer says whether the clipboard still
  // holds what was pasted: when other content took its place meanwhile (the
  // user copied something), what the clipboard held before must not be put
  // back over it.
  using Pasted = std::function<void(errors::Result<ClipboardAfterPaste>)>;
  virtual void paste(Pasted done) = 0;

  // "<application> - <window title>", or the application's name alone when the
  // window has no title or is titled like it; "Unknown" when the desktop does
  // not say which application is in front.
  virtual std::string frontmost_application() = 0;

  // Whether synthetic key presses reach other applications.
  virtual bool can_post_keys() = 0;

  // Opens the desktop's sound settings on the input devices when it has such a
  // program, without waiting for it; nothing otherwise.
  virtual void open_sound_settings() = 0;

  // Before the program ends (main loop): the user's text that a paste still
  // waiting for the window in front keeps goes back on the clipboard, and
  // the clipboard's text, which on some desktops ends with the program that
  // owns it, goes to the desktop's clipboard manager where one runs. Returns
  // by `deadline`.
  virtual void keep_clipboard_beyond_exit(std::chrono::steady_clock::time_point deadline) = 0;
};

}  // namespace desktop_services
