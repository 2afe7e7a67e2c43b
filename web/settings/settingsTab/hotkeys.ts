// Hotkey texts: tokens joined by "+", modifiers first and one key last, as
// the shell's global hotkey service reads them ("CmdOrCtrl+Shift+Space").
// The empty text switches a hotkey off.

/** The two hotkeys, each with its own vocabulary of modifiers. */
export type HotkeyKind = "dictation" | "paste";

export const hotkeySettings = {
  dictation: { key: "hotkey", fallback: "CmdOrCtrl+Shift+Space" },
  paste: { key: "paste_hotkey", fallback: "Control+Shift+L" },
} as const;

export interface KeyPress {
  key: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

const modifierOnly = new Set(["Meta", "Control", "Alt", "Shift"]);

function modifiers(press: KeyPress, kind: HotkeyKind): string[] {
  const held: [boolean, string][] =
    kind === "dictation"
      ? [
          [press.metaKey || press.ctrlKey, "CmdOrCtrl"],
          [press.altKey, "Alt"],
          [press.shiftKey, "Shift"],
        ]
      : [
          [press.ctrlKey, "Control"],
          [press.metaKey, "Super"],
          [press.altKey, "Alt"],
          [press.shiftKey, "Shift"],
        ];
  return held.filter(([down]) => down).map(([, token]) => token);
}

/** The key token: "Space", a single character upper-cased, or the key's name. */
function keyToken(key: string): string {
  if (key === " ") return "Space";
  return Array.from(key).length === 1 ? key.toUpperCase() : key;
}

/** The hotkey text of a key press, or undefined for a press of modifiers alone. */
export function hotkeyFromKeyPress(press: KeyPress, kind: HotkeyKind): string | undefined {
  if (modifierOnly.has(press.key)) return undefined;
  return [...modifiers(press, kind), keyToken(press.key)].join("+");
}

const keyLabels: Record<string, string> = {
  CmdOrCtrl: "Cmd",
  Cmd: "Cmd",
  Meta: "Cmd",
  Super: "Cmd",
  Ctrl: "Ctrl",
  Control: "Ctrl",
  Shift: "Shift",
  Alt: "Option",
  Option: "Option",
  Space: "Space",
  Enter: "Enter",
  Return: "Enter",
  Tab: "Tab",
  Escape: "Esc",
  Esc: "Esc",
  Backspace: "Backspace",
  Delete: "Delete",
  ArrowUp: "Up",
  ArrowDown: "Down",
  ArrowLeft: "Left",
  ArrowRight: "Right",
};

/** The label of one token on a key cap, the same on every platform and in every language. */
export function hotkeyKeyLabel(token: string): string {
  if (Object.hasOwn(keyLabels, token)) return keyLabels[token];
  return Array.from(token).length === 1 ? token.toUpperCase() : token;
}

/** The pieces of a hotkey text, empty ones dropped ("Shift++" has one). */
export function hotkeyPieces(hotkey: string): string[] {
  return hotkey.split("+").filter((piece) => piece !== "");
}
