// The setup step: run once on the main loop after the shell has made its two
// windows, before any page command is handled. It prepares the prompt files
// and the history, registers the hotkeys, makes the tray, makes the settings
// window hide instead of close, and shows that window on a first run.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "app/desktop/hotkeys.h"
#include "app/desktop/shell_access.h"
#include "app/desktop/tray_menu.h"
#include "core/errors.h"
#include "shell/state_store.h"
#include "store/db.h"

namespace desktop {

// The argument of the launch-at-login entry.
inline constexpr std::string_view kAutostartFlag = "--autostart";

struct SetupInputs {
  std::function<void()> ensure_prompt_files = {};
  std::function<void()> prune_expired = {};
  db::Database& database;
  // The process's arguments as the system passed them (bytes, not
  // necessarily UTF-8), the program path first.
  std::vector<std::string> arguments = {};
};

struct SetupParts {
  Shell& shell;
  shell::StateStore& state;
  Hotkeys& hotkeys;
  Tray& tray;
  tray::TrayService& trays;
};

// Fails only when the tray cannot be made; nothing after it has run then.
errors::Result<void> run_setup_step(const SetupInputs& inputs, const SetupParts& parts);

// True when an argument, the program path included, is exactly "--autostart".
bool launched_at_login(std::span<const std::string> arguments);

}  // namespace desktop
