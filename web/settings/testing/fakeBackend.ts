// The backend as the settings page's tests see it: the fake bridge with an
// answer for every command the page uses, over a settings map that
// `set_setting` really changes. Tests replace single handlers as they need.
//
//   const backend = installFakeBackend({ onboarding_complete: "true" });
//   backend.bridge.handle("update_hotkey", fails("Invalid dictate hotkey: X"));
//   backend.settings.auth_token;   // what the page stored
//   backend.bridge.commands();     // what it called
import { installFakeBridge, type FakeBridge } from "@shared/bridge/fake";

export const speechModel = {
  id: "whisper-large-v3-turbo",
  display_name: "Whisper Large v3 Turbo",
  languages: ["auto"],
  size_bytes: 574_000_000,
  status: "not_downloaded",
};
export const languageModel = { id: "qwen2.5-3b", display_name: "Qwen 2.5 3B", languages: [], size_bytes: 2_000_000_000, status: "not_downloaded" };

export interface FakeBackend {
  bridge: FakeBridge;
  /** The stored settings; `set_setting` writes here. */
  settings: Record<string, string>;
}

export function installFakeBackend(initial: Record<string, string> = {}): FakeBackend {
  const bridge = installFakeBridge();
  const settings: Record<string, string> = { ...initial };
  const answers: Record<string, (args: Record<string, unknown>) => unknown> = {
    get_settings: () => ({ ...settings }),
    set_setting: (args) => {
      settings[String(args.key)] = String(args.value);
      return null;
    },
    get_available_models: () => [{ ...speechModel }, { ...languageModel }],
    load_asr_model: () => null,
    write_prompt_file: () => null,
    update_tray_language: () => null,
    update_hotkey: () => null,
    update_paste_hotkey: () => null,
    begin_hotkey_capture: () => null,
    end_hotkey_capture: () => null,
    list_audio_devices: () => [{ name: "USB Microphone" }, { name: "Built-in Microphone" }],
    check_microphone_permission: () => "authorized",
    check_accessibility_permission: () => true,
    open_microphone_settings: () => null,
    open_accessibility_settings: () => null,
    "plugin:autostart|is_enabled": () => false,
    "plugin:autostart|enable": () => null,
    "plugin:autostart|disable": () => null,
    "plugin:opener|open_url": () => null,
    "plugin:app|version": () => "1.0.21",
    "plugin:updater|check": () => null,
    "plugin:window|hide": () => null,
    "plugin:window|minimize": () => null,
    "plugin:window|is_maximized": () => false,
    "plugin:window|maximize": () => null,
    "plugin:window|unmaximize": () => null,
    "plugin:window|start_dragging": () => null,
    "plugin:window|internal_toggle_maximize": () => null,
  };
  for (const [command, answer] of Object.entries(answers)) bridge.handle(command, answer);
  return { bridge, settings };
}
