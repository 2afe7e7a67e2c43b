#include "app/desktop/settings_window.h"

#include "app/desktop/tray_menu.h"
#include "app_config/configuration.h"
#include "core/log.h"

namespace desktop {

using app_config::kSettingsWindow;

void show_settings_window(shell::App& app, std::string_view tab) {
  shell::Window* settings = app.window(kSettingsWindow);
  if (!settings) return;
  settings->show(/*focus=*/true);
  app.emit_to(kSettingsWindow, "navigate:tab", tab);
}

void check_for_updates(shell::App& app) {
  shell::Window* settings = app.window(kSettingsWindow);
  if (!settings) return;
  settings->show(/*focus=*/true);
  app.emit_to(kSettingsWindow, "navigate:tab", "about");
  app.emit_to(kSettingsWindow, "updater:check", nullptr);
}

void show_settings_window_centred(shell::App& app) {
  shell::Window* settings = app.window(kSettingsWindow);
  if (!settings) return;
  settings->center();
  settings->show(/*focus=*/true);
}

void install_settings_close_behaviour(shell::App& app, const Tray& tray) {
  shell::Window* settings = app.window(kSettingsWindow);
  if (!settings) return;
  settings->on_close_requested([&app, &tray, settings] {
    if (!tray.host_present()) {
      logging::line("[tray] No tray shows Tarnwick: closing the settings window quits it");
      app.exit(0);
    }
    // There is no Dock on Linux, so leaving it for the menu bar needs nothing more.
    settings->hide();
    return true;
  });
}

namespace {

void end_capture(shell::App& app, Hotkeys& hotkeys) {
  hotkeys.resume();
  // Also when no capture was under way here yet: the page's begin of one
  // may be on its way, and the page ends it on this word.
  app.emit_to(kSettingsWindow, "hotkey:capture-ended", nullptr);
}

}  // namespace

void begin_hotkey_capture_in_settings_page(shell::App& app, Hotkeys& hotkeys) {
  shell::Window* settings = app.window(kSettingsWindow);
  // The page asks once its click has been handled: the user may have left
  // the window meanwhile (a busy page, another window brought forward), and
  // the word that the user left has gone by then.
  if (settings && !settings->has_focus()) {
    logging::line(
        "[hotkeys] A hotkey capture was asked for while the settings window does not have the focus: it "
        "ends at once");
    return end_capture(app, hotkeys);
  }
  hotkeys.suspend();
}

void end_hotkey_capture_with_settings_page(shell::App& app, Hotkeys& hotkeys) {
  shell::Window* settings = app.window(kSettingsWindow);
  if (!settings) return;
  settings->on_page_left([&app, &hotkeys] { end_capture(app, hotkeys); });
}

}  // namespace desktop
