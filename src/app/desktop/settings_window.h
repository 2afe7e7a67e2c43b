// The settings window as the tray and start-up reach it: shown in front on a
// tab, and hidden instead of closed, so its page keeps its state. Main thread.
#pragma once

#include <string_view>

#include "app/desktop/hotkeys.h"
#include "shell/app.h"

namespace desktop {

class Tray;

// Shows the settings window with the keyboard focus and tells its page which
// tab to show ("navigate:tab"); nothing without the window.
void show_settings_window(shell::App& app, std::string_view tab);

// The settings window on its About tab, asked to check for updates.
void check_for_updates(shell::App& app);

// Shows the settings window in the middle of its screen, in front.
void show_settings_window_centred(shell::App& app);

// Makes every close request of the settings window hide it. On a desktop
// whose tray host does not show our icon, the window is the only way to the
// program, so closing it quits instead (status 0).
void install_settings_close_behaviour(shell::App& app, const Tray& tray);

// A hotkey capture waits in the settings window's page, which ends it when
// it takes a key or its view goes. It also ends, writing nothing, as soon as
// the user leaves that page (the window loses the keyboard focus or is no
// longer shown, or the page is replaced), as shortcut editors do: the
// hotkeys take their keys back here, and the page is told with
// "hotkey:capture-ended" (to a page that no longer waits, it says nothing).
void end_hotkey_capture_with_settings_page(shell::App& app, Hotkeys& hotkeys);

// Begins a capture for the settings window's page: the hotkeys let go of
// their keys. Only while the window has the keyboard focus: otherwise the
// user has left it already, and the capture ends at once as above.
void begin_hotkey_capture_in_settings_page(shell::App& app, Hotkeys& hotkeys);

}  // namespace desktop
