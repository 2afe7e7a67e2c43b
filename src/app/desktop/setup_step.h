// The setup step: run once on the main thread after the shell has made its
// two windows, before any page command is handled. It prepares the prompt
// files and the history, registers the hotkeys (and ties a hotkey capture to
// the settings window's page), makes the tray, makes the settings window hide
// instead of close, and shows that window on a first run.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "app/desktop/hotkeys.h"
#include "app/desktop/tray_menu.h"
#include "core/errors.h"
#include "shell/app.h"
#include "store/db.h"

namespace desktop {

// The argument of the launch-at-login entry.
inline constexpr std::string_view kAutostartFlag = "--autostart";

// The steps of other parts that come first; their outcome is not examined.
struct SetupSteps {
  std::function<void()> ensure_prompt_files = {};
  std::function<void(db::Database&)> prune_expired = {};
};

struct SetupParts {
  shell::App& app;  // its shared state holds the Database
  Hotkeys& hotkeys;
  Tray& tray;
  tray::TrayService& trays;
};

// Fails only when the tray cannot be made; nothing after it has run then.
errors::Result<void> run_setup_step(const SetupSteps& steps, const SetupParts& parts);

// True when an argument, the program path included, is exactly "--autostart"
// (bytes compared, whatever their encoding).
bool launched_at_login(std::span<const std::string> arguments);

}  // namespace desktop
