// Hotkey texts: tokens joined by "+", modifiers first and one key last, as
// the shell's global hotkey service reads them ("CmdOrCtrl+Shift+Space",
// "CmdOrCtrl+@"). The empty text switches a hotkey off.
//
// On a Mac "CmdOrCtrl" is the Command key, and the caps show Cmd and Option.
// Elsewhere "CmdOrCtrl" is Control, the Command key's place is the Super key
// (stored as "Super", which the hotkey service reads as that key), and the
// caps name the keys as their keyboards do: Ctrl, Alt and Super.
import { keyWithoutCapsLock } from "@shared/backend";
import { isMac } from "../common/platform";

/** The two hotkeys, each with its own vocabulary of modifiers. */
export type HotkeyKind = "dictation" | "paste";

export const hotkeySettings = {
  dictation: { key: "hotkey", fallback: "CmdOrCtrl+Shift+Space" },
  paste: { key: "paste_hotkey", fallback: "Control+Shift+L" },
} as const;

export interface KeyPress {
  key: string;
  /** The key's place ("Numpad1"), where the key-down gives one. */
  code?: string;
  /** 3 for a key of the keypad. */
  location?: number;
  /** Caps Lock was on. */
  capsLock?: boolean;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

/** The keypad's keys by the code names the hotkey service reads. */
const keypadCodes = new Set([
  ...Array.from({ length: 10 }, (_, digit) => `Numpad${digit}`),
  "NumpadAdd",
  "NumpadSubtract",
  "NumpadMultiply",
  "NumpadDivide",
  "NumpadDecimal",
  "NumpadComma",
  "NumpadEnter",
  "NumpadEqual",
]);

/** The code of a keypad key by what it types, with Num Lock on or off, for a key-down without a code. */
const keypadCodeOfKey: Record<string, string> = {
  Insert: "Numpad0",
  End: "Numpad1",
  ArrowDown: "Numpad2",
  PageDown: "Numpad3",
  ArrowLeft: "Numpad4",
  Clear: "Numpad5",
  ArrowRight: "Numpad6",
  Home: "Numpad7",
  ArrowUp: "Numpad8",
  PageUp: "Numpad9",
  "+": "NumpadAdd",
  "-": "NumpadSubtract",
  "*": "NumpadMultiply",
  "/": "NumpadDivide",
  ".": "NumpadDecimal",
  Delete: "NumpadDecimal",
  ",": "NumpadComma",
  Enter: "NumpadEnter",
  "=": "NumpadEqual",
};

const KEYPAD_LOCATION = 3;

/**
 * A key of the keypad is the key pressed, with Num Lock on or off: its code
 * name ("Numpad1", not the "1" or "End" it types, which are keys of their
 * own).
 */
function keypadToken(press: KeyPress): string | undefined {
  if (press.code && keypadCodes.has(press.code)) return press.code;
  if (press.location !== KEYPAD_LOCATION) return undefined;
  if (/^[0-9]$/.test(press.key)) return `Numpad${press.key}`;
  return Object.hasOwn(keypadCodeOfKey, press.key) ? keypadCodeOfKey[press.key] : undefined;
}

/**
 * The keys that are modifiers: a press of one alone ends no capture. WebKitGTK
 * names the Super key "Super", and AltGr "AltGraph" (its state it never sets:
 * the character the key then types is what tells).
 */
const modifierOnly = new Set(["Meta", "Super", "Control", "Alt", "Shift", "AltGraph"]);

function modifiers(press: KeyPress, kind: HotkeyKind, mac: boolean): string[] {
  const held: [boolean, string][] =
    kind === "paste"
      ? [
          [press.ctrlKey, "Control"],
          [press.metaKey, "Super"],
          [press.altKey, "Alt"],
          [press.shiftKey, "Shift"],
        ]
      : mac
        ? [
            [press.metaKey || press.ctrlKey, "CmdOrCtrl"],
            [press.altKey, "Alt"],
            [press.shiftKey, "Shift"],
          ]
        : [
            [press.ctrlKey, "CmdOrCtrl"],
            [press.metaKey, "Super"],
            [press.altKey, "Alt"],
            [press.shiftKey, "Shift"],
          ];
  return held.filter(([down]) => down).map(([, token]) => token);
}

/** One character, not the space bar (whose token is "Space"). */
function isCharacter(key: string): boolean {
  return key !== " " && Array.from(key).length === 1;
}

/**
 * A letter: its upper and lower case are one character each and differ, so
 * the token names both, and the Shift held with it stays ("a", "Ä", "я", "ı";
 * not "ß", "İ", "@" or "1"). The hotkey service reads texts by the same rule
 * (full case mapping) and grabs the key that types the letter with that Shift
 * held or not, so what is stored is what it grabs.
 */
function isLetter(character: string): boolean {
  const upper = character.toUpperCase();
  const lower = character.toLowerCase();
  return upper !== lower && Array.from(upper).length === 1 && Array.from(lower).length === 1;
}

/**
 * A single ASCII letter in upper case, any other character as typed: full
 * Unicode upper-casing would turn "ß" into "SS" (no key) and the Turkish
 * "ı" into "I" (another key).
 */
function asciiUpper(character: string): string {
  return /^[a-z]$/.test(character) ? character.toUpperCase() : character;
}

/** The key token: "Space", a single character (an ASCII letter upper-cased), or the key's name. */
function keyToken(key: string): string {
  if (key === " ") return "Space";
  return isCharacter(key) ? asciiUpper(key) : key;
}

/**
 * The hotkey text of a key press, or undefined for a press of modifiers
 * alone. `metaKey` stands for the Command key on a Mac and the Super key
 * elsewhere.
 *
 * The key is the character typed, with Shift and AltGr applied: Ctrl+Shift+2
 * on a US keyboard is Ctrl and "@", and Ctrl+AltGr+Q on a German one too. For
 * a character that is no letter, the Shift that reached it is part of the
 * character, not a modifier: the text is "CmdOrCtrl+@", which the hotkey
 * service grabs on the keys that type "@" under the layout of the moment. A
 * letter keeps its Shift ("CmdOrCtrl+Shift+K"). A key of the keypad is named by
 * its place ("CmdOrCtrl+Numpad1"), whatever Num Lock has it type.
 */
export function hotkeyFromKeyPress(press: KeyPress, kind: HotkeyKind, mac = isMac()): string | undefined {
  if (modifierOnly.has(press.key)) return undefined;
  const keypad = keypadToken(press);
  if (keypad) return [...modifiers(press, kind, mac), keypad].join("+");
  const shiftTypedIt = isCharacter(press.key) && !isLetter(press.key);
  const held = { ...press, shiftKey: press.shiftKey && !shiftTypedIt };
  return [...modifiers(held, kind, mac), keyToken(press.key)].join("+");
}

/**
 * The key press as the user made it, with what Caps Lock did to the character
 * undone. The page cannot undo it by case mapping: under a Turkish layout "I"
 * with Caps Lock is the key of "ı" (of "i" under others), and a Greek "Σ" the
 * key of "σ" or of "ς". The backend, which knows the keyboard, tells what the
 * key at that place types without Caps Lock; when it cannot, the press stays
 * as it came.
 */
export async function withoutCapsLock(press: KeyPress, ask = keyWithoutCapsLock): Promise<KeyPress> {
  if (!press.capsLock || !press.code || !isCharacter(press.key) || keypadToken(press)) return press;
  try {
    const key = await ask(press.code, press.key, press.shiftKey);
    return typeof key === "string" && isCharacter(key) ? { ...press, key } : press;
  } catch {
    return press;
  }
}

/** The hotkey text of a key press, as `hotkeyFromKeyPress` gives it once Caps Lock's work is undone. */
export async function capturedHotkey(press: KeyPress, kind: HotkeyKind): Promise<string | undefined> {
  return hotkeyFromKeyPress(await withoutCapsLock(press), kind);
}

const macModifierLabels: Record<string, string> = {
  CmdOrCtrl: "Cmd",
  Cmd: "Cmd",
  Meta: "Cmd",
  Super: "Cmd",
  Alt: "Option",
  Option: "Option",
};

const otherModifierLabels: Record<string, string> = {
  CmdOrCtrl: "Ctrl",
  Cmd: "Super",
  Meta: "Super",
  Super: "Super",
  Alt: "Alt",
  Option: "Alt",
};

const keyLabels: Record<string, string> = {
  Ctrl: "Ctrl",
  Control: "Ctrl",
  Shift: "Shift",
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

/** The label of one token on a key cap, the same in every language. */
export function hotkeyKeyLabel(token: string, mac = isMac()): string {
  const modifierLabels = mac ? macModifierLabels : otherModifierLabels;
  if (Object.hasOwn(modifierLabels, token)) return modifierLabels[token];
  if (Object.hasOwn(keyLabels, token)) return keyLabels[token];
  return Array.from(token).length === 1 ? capLabel(token) : token;
}

/**
 * A character on a key cap in upper case when that is one character that
 * stands for the same key ("é" as "É"); "ß" and "ı" stay as they are.
 */
function capLabel(character: string): string {
  const upper = character.toUpperCase();
  return Array.from(upper).length === 1 && upper.toLowerCase() === character.toLowerCase() ? upper : character;
}

/** The pieces of a hotkey text, empty ones dropped ("Shift++" has one). */
export function hotkeyPieces(hotkey: string): string[] {
  return hotkey.split("+").filter((piece) => piece !== "");
}
