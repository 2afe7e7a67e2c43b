#include "app/desktop/setup_step.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/desktop/hotkey_state.h"
#include "app/desktop/settings_window.h"
#include "core/log.h"
#include "core/unicode_text.h"
#include "store/settings.h"

namespace desktop {
namespace {

// One setting on the shared connection, the lock held for this read only.
std::string stored_hotkey(db::Database* database, std::string_view key, std::string_view fallback) {
  if (!database) return std::string(fallback);
  auto connection = database->lock();
  if (!connection) return std::string(fallback);
  return db::read_setting_on(**connection, key).value_or(std::string(fallback));
}

}  // namespace

bool launched_at_login(std::span<const std::string> arguments) {
  return std::ranges::any_of(arguments,
                             [](const std::string& argument) { return argument == kAutostartFlag; });
}

errors::Result<void> run_setup_step(const SetupSteps& steps, const SetupParts& parts) {
  shell::App& app = parts.app;
  db::Database* database = app.state().get<db::Database>();
  if (steps.ensure_prompt_files) steps.ensure_prompt_files();
  if (steps.prune_expired && database) steps.prune_expired(*database);

  std::string dictate = stored_hotkey(database, "hotkey", kDefaultDictateHotkey);
  // Before any hotkey can be pressed.
  app.state().manage(std::make_shared<HotkeyState>());
  std::string paste = stored_hotkey(database, "paste_hotkey", kDefaultPasteHotkey);
  logging::line(fmt::format("[setup] Dictate hotkey: {} / Paste hotkey: {}", unicode::excerpt(dictate),
                            unicode::excerpt(paste)));
  if (auto registered = parts.hotkeys.register_all(dictate, paste); !registered) {
    // The program runs without hotkeys until the settings page sets new ones.
    logging::line("[setup] Failed to register hotkeys: " + registered.error().diagnostic());
  }
  end_hotkey_capture_with_settings_page(app, parts.hotkeys);

  if (auto made = parts.tray.setup(parts.trays, app); !made) return made;
  install_settings_close_behaviour(app, parts.tray);

  bool at_login = launched_at_login(app.args());
  bool onboarded = settings::read_setting("onboarding_complete") == "true";
  // There is no Dock on Linux: nothing to leave for the menu bar.
  if (!at_login && !onboarded) show_settings_window_centred(app);

  // Without a tray host (GNOME without its extension) the tray is no way to
  // the settings window: the window itself is shown, however the program started.
  parts.tray.on_host_missing([&app] {
    logging::line(
        "[tray] No tray shows Tarnwick on this desktop: the settings window stays the way in");
    show_settings_window_centred(app);
  });
  return {};
}

}  // namespace desktop
