// The desktop rows of the command table until the desktop integration lands:
// the recorder window is shown (without focus), hidden and resized by its
// label; hotkeys, tray, paste and the desktop services answer as a program
// without those services would. Commands run on the command thread, so the
// window work goes to the main loop.
#pragma once

#include <atomic>

#include "app/commands/desktop_commands.h"
#include "shell/app.h"

namespace app {

class MinimalDesktopCommands : public DesktopCommands {
 public:
  explicit MinimalDesktopCommands(shell::App& app) : app_(app) {}

  void reset_hotkey_state() override {}
  errors::Result<void> update_hotkey(const std::string& new_hotkey) override;
  errors::Result<void> update_paste_hotkey(const std::string& new_paste_hotkey) override;

  void show_recorder() override;
  void hide_recorder() override;
  void resize_recorder(double height) override;

  void update_tray_language(const TrayTexts&) override {}

  errors::Result<void> simulate_paste() override;
  std::string check_microphone_permission() override { return "unknown"; }
  bool check_accessibility_permission() override { return false; }
  void open_microphone_settings() override {}
  void open_accessibility_settings() override {}
  std::string get_platform_key() override { return "linux-x86_64"; }
  std::string get_frontmost_app() override { return "Unknown"; }

 private:
  void with_recorder(const std::function<void(shell::Window&)>& action);

  shell::App& app_;
};

}  // namespace app
