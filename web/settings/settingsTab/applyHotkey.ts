import { invoke } from "@shared/bridge";
import { errorText } from "../shared/errorText";
import { hotkeySettings, type HotkeyKind } from "./hotkeys";

/**
 * Stores a captured or cleared hotkey and has the shell register it: the
 * write and the registration go out one after the other without waiting. A
 * hotkey the shell refuses is not left stored (it would leave both hotkeys
 * unregistered at the next start): the previous text is written back and
 * registered again, and `onRefused` gets the shell's message to show.
 */
export async function applyHotkey(
  kind: HotkeyKind,
  text: string,
  previous: string,
  update: (key: string, value: string) => Promise<void>,
  onRefused: (message: string) => void,
): Promise<void> {
  const { key, command, argument } = hotkeySettings[kind];
  const stored = update(key, text).catch(() => {
    // The control keeps showing the stored value.
  });
  try {
    await invoke(command, { [argument]: text });
  } catch (error) {
    console.error(`${command} failed:`, error);
    onRefused(errorText(error));
    await stored;
    await update(key, previous).catch(() => {});
    await invoke(command, { [argument]: previous }).catch(() => {});
  }
}
