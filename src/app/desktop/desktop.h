// The desktop integration as the command dispatcher and the shell's setup
// hook reach it: one member per command of the hotkey, window, tray, paste
// and desktop-service rows, and the setup step.
#pragma once

#include <string>
#include <string_view>

#include "app/desktop/hotkeys.h"
#include "app/desktop/setup_step.h"
#include "app/desktop/shell_access.h"
#include "app/desktop/tray_menu.h"
#include "core/errors.h"
#include "platform/desktop_services.h"
#include "platform/hotkey_service.h"
#include "platform/tray.h"
#include "shell/state_store.h"

namespace desktop {

// The name of this build's platform in update manifests.
inline constexpr std::string_view kPlatformKey = "linux-x86_64";

class Desktop {
 public:
  struct Parts {
    Shell& shell;
    shell::StateStore& state;
    hotkeys::HotkeyService& hotkey_service;
    tray::TrayService& trays;
    desktop_services::DesktopServices& services;
    Spawner spawn = spawn_detached;
  };

  explicit Desktop(Parts parts);

  errors::Result<void> setup(const SetupInputs& inputs);

  errors::Result<void> update_hotkey(std::string_view new_hotkey);
  errors::Result<void> update_paste_hotkey(std::string_view new_paste_hotkey);
  void reset_hotkey_state();

  void show_recorder();
  void hide_recorder();
  void resize_recorder(double height);

  void update_tray_language(const TrayLabels& labels);

  errors::Result<void> simulate_paste();
  // "authorized" when the audio system has a default input device, else
  // "unknown": Linux asks no permission of its own for the microphone.
  std::string check_microphone_permission();
  // Whether synthetic keys reach other applications (X11 has no per-program grant).
  bool check_accessibility_permission();
  // The desktop's sound settings, when it has a program for them.
  void open_microphone_settings();
  // Nothing to grant on X11.
  void open_accessibility_settings();
  std::string get_platform_key();
  std::string get_frontmost_app();

  Tray& tray() { return tray_; }

 private:
  Parts parts_;
  Hotkeys hotkeys_;
  Tray tray_;
};

}  // namespace desktop
