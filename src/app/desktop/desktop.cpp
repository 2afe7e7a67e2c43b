#include "app/desktop/desktop.h"

#include "app/desktop/hotkey_state.h"
#include "app/desktop/recorder_window.h"
#include "platform/audio_input.h"

namespace desktop {

Desktop::Desktop(Parts parts)
    : parts_(std::move(parts)),
      hotkeys_(parts_.hotkey_service, parts_.shell, parts_.state, parts_.spawn) {}

errors::Result<void> Desktop::setup(const SetupInputs& inputs) {
  return run_setup_step(inputs, {parts_.shell, parts_.state, hotkeys_, tray_, parts_.trays});
}

errors::Result<void> Desktop::update_hotkey(std::string_view new_hotkey) {
  return hotkeys_.update_hotkey(new_hotkey);
}

errors::Result<void> Desktop::update_paste_hotkey(std::string_view new_paste_hotkey) {
  return hotkeys_.update_paste_hotkey(new_paste_hotkey);
}

void Desktop::reset_hotkey_state() {
  if (HotkeyState* state = parts_.state.get<HotkeyState>()) desktop::reset_hotkey_state(*state);
}

void Desktop::show_recorder() { desktop::show_recorder(parts_.shell); }
void Desktop::hide_recorder() { desktop::hide_recorder(parts_.shell); }
void Desktop::resize_recorder(double height) { desktop::resize_recorder(parts_.shell, height); }

void Desktop::update_tray_language(const TrayLabels& labels) { tray_.update_language(labels); }

errors::Result<void> Desktop::simulate_paste() { return parts_.services.paste(); }

std::string Desktop::check_microphone_permission() {
  return audio_input::current().default_input_device() ? "authorized" : "unknown";
}

bool Desktop::check_accessibility_permission() { return parts_.services.can_post_keys(); }

void Desktop::open_microphone_settings() { parts_.services.open_sound_settings(); }

void Desktop::open_accessibility_settings() {}

std::string Desktop::get_platform_key() { return std::string(kPlatformKey); }

std::string Desktop::get_frontmost_app() { return parts_.services.frontmost_application(); }

}  // namespace desktop
