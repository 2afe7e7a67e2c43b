// A dictation hotkey text as the onboarding shows it: with the Mac's key
// symbols on a Mac, spelled out with " + " elsewhere.

/** The dictation hotkey until the settings name another. */
export const DEFAULT_HOTKEY = "CmdOrCtrl+Shift+Space";

/**
 * On a Mac the first "CmdOrCtrl", "Shift" and "Alt" become ⌘, ⇧ and ⌥ and the
 * pluses blanks ("⌘ ⇧ Space"); elsewhere the first "CmdOrCtrl" becomes "Ctrl"
 * and each plus " + " ("Ctrl + Shift + Space").
 */
export function hotkeyDisplay(hotkey: string, mac: boolean): string {
  if (mac) {
    return hotkey.replace("CmdOrCtrl", "⌘").replace("Shift", "⇧").replace("Alt", "⌥").replaceAll("+", " ");
  }
  return hotkey.replace("CmdOrCtrl", "Ctrl").replaceAll("+", " + ");
}
