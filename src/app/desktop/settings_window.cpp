#include "app/desktop/settings_window.h"

#include "app/desktop/tray_menu.h"
#include "core/log.h"

namespace desktop {

void show_settings_window(Shell& shell, std::string_view tab) {
  windows::Window* settings = shell.window(kSettingsWindow);
  if (!settings) return;
  settings->show();
  settings->present();
  shell.emit_to(kSettingsWindow, "navigate:tab", tab);
}

void check_for_updates(Shell& shell) {
  windows::Window* settings = shell.window(kSettingsWindow);
  if (!settings) return;
  settings->show();
  settings->present();
  shell.emit_to(kSettingsWindow, "navigate:tab", "about");
  shell.emit_to(kSettingsWindow, "updater:check", nullptr);
}

void install_settings_close_behaviour(Shell& shell, const Tray& tray) {
  windows::Window* settings = shell.window(kSettingsWindow);
  if (!settings) return;
  settings->on_close_requested([&shell, &tray, settings] {
    if (!tray.host_present()) {
      logging::line("[tray] No tray shows Tarnwick: closing the settings window quits it");
      shell.exit(0);
      return true;
    }
    // There is no Dock on Linux, so leaving it for the menu bar needs nothing more.
    settings->hide();
    return true;
  });
}

}  // namespace desktop
