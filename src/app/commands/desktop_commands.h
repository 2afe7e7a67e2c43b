// The commands that act on the desktop: hotkeys, the recorder window, the
// tray, the simulated paste and the desktop's services. The dispatcher only
// converts their arguments and replies; the desktop integration implements
// them, and hands GTK and X work to the main loop itself (commands run on the
// command thread; the paste runs on the main loop already).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/errors.h"
#include "platform/desktop_services.h"

namespace app {

// The seven tray menu texts in the interface language, in menu order.
struct TrayTexts {
  std::string settings;
  std::string history;
  std::string dictionary;
  std::string account;
  std::string about;
  std::string check_updates;
  std::string quit;

  bool operator==(const TrayTexts&) const = default;
};

class DesktopCommands {
 public:
  virtual ~DesktopCommands() = default;

  // The dictation hotkey's next press starts a dictation ("hotkey:start").
  virtual void reset_hotkey_state() = 0;
  // Re-register both hotkeys with a new dictation or paste hotkey ("" disables it).
  virtual errors::Result<void> update_hotkey(const std::string& new_hotkey) = 0;
  virtual errors::Result<void> update_paste_hotkey(const std::string& new_paste_hotkey) = 0;
  // What the key at `code` (its KeyboardEvent.code) typed with Caps Lock
  // off, where with it on it typed `key`, Shift held as `shift` says; none
  // when that cannot be told. The settings page's capture keeps the key
  // pressed with it.
  virtual std::optional<std::string> key_without_caps_lock(const std::string& code, const std::string& key,
                                                           bool shift) = 0;
  // A hotkey capture waits in the settings window: the hotkeys fire nothing
  // until it ends, and the keys the user presses reach it as they are.
  virtual void begin_hotkey_capture() = 0;
  virtual void end_hotkey_capture() = 0;

  virtual void show_recorder() = 0;
  virtual void hide_recorder() = 0;
  virtual void resize_recorder(double height) = 0;
  // The overlay's page needs the keys (its search field opened), and no
  // longer needs them.
  virtual void take_recorder_focus() = 0;
  virtual void return_recorder_focus() = 0;

  virtual void update_tray_language(const TrayTexts& texts) = 0;

  // Returns at once; `done` answers on the main loop once the window in
  // front has taken the pasted text, saying whether the clipboard still
  // holds it (DesktopServices::paste).
  virtual void simulate_paste(desktop_services::DesktopServices::Pasted done) = 0;
  virtual std::string check_microphone_permission() = 0;
  virtual bool check_accessibility_permission() = 0;
  virtual void open_microphone_settings() = 0;
  virtual void open_accessibility_settings() = 0;
  virtual std::string get_platform_key() = 0;
  virtual std::string get_frontmost_app() = 0;

  // On the quit's road, from whichever thread takes it: the clipboard keeps
  // the user's text beyond the program's end where the desktop can
  // (DesktopServices::keep_clipboard_beyond_exit). Returns by `deadline`.
  virtual void keep_clipboard_beyond_exit(std::chrono::steady_clock::time_point deadline) = 0;
};

}  // namespace app
