import { rejectionText, updateHotkey, updatePasteHotkey } from "@shared/backend";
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
  const { key } = hotkeySettings[kind];
  const register = kind === "dictation" ? updateHotkey : updatePasteHotkey;
  const stored = update(key, text).catch(() => {
    // The control keeps showing the stored value.
  });
  try {
    await register(text);
  } catch (error) {
    console.error(`${kind === "dictation" ? "update_hotkey" : "update_paste_hotkey"} failed:`, error);
    onRefused(rejectionText(error));
    await stored;
    await update(key, previous).catch(() => {});
    await register(previous).catch(() => {});
  }
}
