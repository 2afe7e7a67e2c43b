/*
 * Serves the recorder window's commands through one helper, with_recorder, which looks the window
 * up on the main loop and runs an action on it. The hotkey and paste commands touch nothing and
 * fail with a fixed text.
 */
#include "app/minimal_desktop_commands.h"

#include "app_config/configuration.h"

namespace app {
namespace {
constexpr double kRecorderWidth = 300;
constexpr double kRecorderHeight = 80;
}  // namespace

errors::Result<void> MinimalDesktopCommands::update_hotkey(const std::string&) {
  return errors::fail("global hotkeys are not available in this build");
}

errors::Result<void> MinimalDesktopCommands::update_paste_hotkey(const std::string&) {
  return errors::fail("global hotkeys are not available in this build");
}

errors::Result<void> MinimalDesktopCommands::simulate_paste() {
  return errors::fail("Failed to create key-down event");
}

void MinimalDesktopCommands::with_recorder(const std::function<void(shell::Window&)>& action) {
  // The lambda captures the action by reference, so it relies on run_on_main returning only after
  // it has run. Without a recorder window the action is skipped silently.
  app_.run_on_main([&] {
    if (auto* recorder = app_.window(app_config::kRecorderWindow)) action(*recorder);
  });
}

void MinimalDesktopCommands::show_recorder() {
  with_recorder([](shell::Window& recorder) {
    // The size is set before showing, so a height left by resize_recorder does not carry over to
    // the next showing.
    recorder.resize({kRecorderWidth, kRecorderHeight});
    recorder.show(/*focus=*/false);
  });
}

void MinimalDesktopCommands::hide_recorder() {
  with_recorder([](shell::Window& recorder) { recorder.hide(); });
}

void MinimalDesktopCommands::resize_recorder(double height) {
  with_recorder([height](shell::Window& recorder) { recorder.resize({kRecorderWidth, height}); });
}

}  // namespace app
