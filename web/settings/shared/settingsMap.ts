// The settings as the backend lists them: every stored key with its text.
// Flags are "true"/"false" and a cleared value is "".
import { invoke } from "@shared/bridge";

export type SettingsMap = Record<string, string>;

/** Reads every setting. */
export function getSettings(): Promise<SettingsMap> {
  return invoke<SettingsMap>("get_settings");
}

/** Stores one setting. */
export async function setSetting(key: string, value: string): Promise<void> {
  await invoke("set_setting", { key, value });
}
