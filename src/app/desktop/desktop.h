// The desktop integration: the commands of the hotkey, window, tray, paste
// and desktop-service rows, and the setup step. Commands come from the
// command thread (the paste from the main loop itself); what touches GTK, X
// or the tray runs on the main loop.
#pragma once

#include <string>

#include "app/commands/desktop_commands.h"
#include "app/desktop/hotkeys.h"
#include "app/desktop/setup_step.h"
#include "app/desktop/tray_menu.h"
#include "platform/desktop_services.h"
#include "platform/hotkey_service.h"
#include "platform/tray.h"
#include "shell/app.h"

namespace desktop {

// The name of this build's platform in update manifests.
inline constexpr std::string_view kPlatformKey = "linux-x86_64";

inline constexpr std::string_view kPasteKeptFromCapture =
    "No paste keys are sent into the program's own window while a hotkey capture waits";

class Desktop final : public app::DesktopCommands {
 public:
  struct Services {
    hotkeys::HotkeyService& hotkeys;
    tray::TrayService& trays;
    desktop_services::DesktopServices& session;
    Spawner spawn = spawn_detached;
  };

  Desktop(shell::App& app, Services services);

  // The shell's setup hook (main thread).
  errors::Result<void> setup(const SetupSteps& steps);

  void reset_hotkey_state() override;
  errors::Result<void> update_hotkey(const std::string& new_hotkey) override;
  errors::Result<void> update_paste_hotkey(const std::string& new_paste_hotkey) override;
  std::optional<std::string> key_without_caps_lock(const std::string& code, const std::string& key,
                                                   bool shift) override;
  void begin_hotkey_capture() override;
  void end_hotkey_capture() override;

  void show_recorder() override;
  void hide_recorder() override;
  void resize_recorder(double height) override;
  void take_recorder_focus() override;
  void return_recorder_focus() override;

  void update_tray_language(const app::TrayTexts& texts) override;

  // No keys go into a window of the program while a hotkey capture waits:
  // the capture would take them for the user's (kPasteKeptFromCapture). The
  // overlay gives back the focus it borrowed first: the paste lands where
  // the user was.
  void simulate_paste(desktop_services::DesktopServices::Pasted done) override;
  // "authorized" when the audio system has a default input device, else
  // "unknown" (also when it does not answer in time): Linux asks no
  // permission of its own for the microphone.
  std::string check_microphone_permission() override;
  // Whether synthetic keys reach other applications (X11 grants no
  // permission per program).
  bool check_accessibility_permission() override;
  // The desktop's sound settings, when it has a program for them.
  void open_microphone_settings() override;
  // Nothing to grant on X11.
  void open_accessibility_settings() override;
  std::string get_platform_key() override;
  std::string get_frontmost_app() override;
  // On the main loop; called from another thread, it waits for the main
  // loop until `deadline` at most.
  void keep_clipboard_beyond_exit(std::chrono::steady_clock::time_point deadline) override;

 private:
  // Runs `work` on the main loop and waits for its answer.
  template <class Work>
  auto on_main(Work&& work) -> decltype(work());

  shell::App& app_;
  Services services_;
  Hotkeys hotkeys_;
  Tray tray_;
};

}  // namespace desktop
